#!/bin/sh
# Runs the README's recipes as written: the cron job and its script, the systemd service's
# command, binkd's hook with the tosser and binkd's cron safety net, each in cron's environment
# (env -i PATH=/usr/bin:/bin) with the built program installed into a scratch prefix, and the
# logrotate file on the log they write. Each recipe is read from the README (the code block after
# its "<!-- recipe: NAME -->" line) and its absolute paths are moved under the scratch folder.
# Usage: recipes_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
export LC_ALL=C
cmake=$1 build=$2 source=$3
readme=$source/README.md

root=$(mktemp -d)
trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
case $root in *[!A-Za-z0-9/._-]*) echo "scratch folder $root: unusable characters"; exit 1 ;; esac
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

"$cmake" --install "$build" --prefix "$root/usr" >"$root/install.log" 2>&1 ||
  { cat "$root/install.log"; echo "the install into $root/usr failed"; exit 1; }
veldrano=$root/usr/bin/veldrano
inbound=$root/var/spool/ftn/inb
home=$root/home
mkdir -p "$home" "$root/var/log/veldrano" "$root/var/log/binkd" "$root/usr/local/bin"

# The tosser: takes the PC tickets out of the inbound and notes that it ran.
tosser=$root/usr/bin/tosser
cat >"$tosser" <<EOF
#!/bin/sh
mkdir -p $root/tossed
for ticket in $inbound/PC*.TIC; do [ ! -e "\$ticket" ] || mv "\$ticket" $root/tossed/; done
echo ran >>$root/tosser.runs
EOF
chmod 755 "$tosser"

# This build may not know --set-aside yet: then the recipes run without it.
mkdir -p "$root/probe"
if "$veldrano" -C "$root/probe" --set-aside "$root/probe/bad" </dev/null >/dev/null 2>&1; then
  set_aside=yes
else
  set_aside=no
  echo "SKIPPED: this build refuses --set-aside; the recipes run without it and the set-aside" \
    "case is left out"
fi

# recipe NAME: the README's code block marked NAME, its paths under the scratch folder.
recipe() {
  awk -v mark="<!-- recipe: $1 -->" '
    $0 == mark { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme" >"$root/recipe"
  [ -s "$root/recipe" ] || { echo "FAIL: the README has no recipe $1"; exit 1; }
  sed -e "s#\(/usr/bin/veldrano\|/usr/local/bin/\|/var/\)#$root\1#g" -e "s#TOSSER#$tosser#g" \
    "$root/recipe" >"$root/recipe.moved"
  [ "$set_aside" = yes ] || sed -i 's/ --set-aside \("[^"]*"\|[^ ;"]*\)//' "$root/recipe.moved"
  cat "$root/recipe.moved"
}

# fresh_inbound: the example inbound, and nothing else (no memory of tickets handed on).
fresh_inbound() {
  rm -rf "$inbound" "$root/tossed" "$root/tosser.runs" "$root/var/spool/ftn/veldrano-dupes.db"*
  mkdir -p "$inbound"
  cp "$source"/examples/inbound/* "$inbound/"
  chmod u+w "$inbound"/*
}

# in_cron COMMAND: runs a shell command as cron does, its output (which cron mails) in
# $root/mail; sets ran to its exit status.
in_cron() {
  ran=0
  (cd "$home" && exec env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME="$home" LOGNAME=ftn \
    /bin/sh -c "$1") </dev/null >"$root/mail" 2>&1 || ran=$?
}

# cron_command NAME: the command of the cron.d line of recipe NAME (minute, hour, day, month,
# weekday and user go).
cron_command() {
  recipe "$1" | sed -E 's/^([^ ]+ +){5}ftn +//'
}

# converted: the example tickets are through: the kept ones as PC copies (in the inbound or
# taken by the tosser), the put-back one under its PS name, nothing else of them left.
converted() {
  for copy in PCNODE01.TIC PCUTIL04.TIC PCAV0003.TIC; do
    [ -f "$inbound/$copy" ] || [ -f "$root/tossed/$copy" ] || return 1
  done
  [ "$(cd "$inbound" && ls PS*.TIC ps*.tic 2>/dev/null)" = PSMISC02.TIC ]
}

# The cron job: silent when all is well, so cron mails nothing.
fresh_inbound
recipe veldrano-cron >"$root/usr/local/bin/veldrano-cron"
chmod 755 "$root/usr/local/bin/veldrano-cron"
cron=$(cron_command cron.d)
in_cron "$cron"
[ "$ran" -eq 0 ] || fail "cron job: exit status $ran"
[ ! -s "$root/mail" ] || fail "cron job: it wrote (cron mails it): $(cat "$root/mail")"
converted || fail "cron job: the tickets were not converted: $(ls "$inbound")"
grep -q 'end: exit status 0' "$root/var/log/veldrano/veldrano.log" ||
  fail "cron job: no end line in /var/log/veldrano/veldrano.log"

# Without veldrano.dat it says so, and cron mails it.
fresh_inbound
rm "$inbound/veldrano.dat"
in_cron "$cron"
grep -q 'veldrano.dat' "$root/mail" || fail "cron job: a missing veldrano.dat was not mailed"

# A read-only ticket listed first stops every run without --set-aside; with it, it goes to bad
# and the tickets after it are converted within two runs.
if [ "$set_aside" = yes ]; then
  fresh_inbound
  cp "$inbound/PSNODE01.TIC" "$inbound/PSAAAA01.TIC"
  chmod a-w "$inbound/PSAAAA01.TIC"
  in_cron "$cron"
  in_cron "$cron"
  [ -f "$inbound/bad/PSAAAA01.TIC" ] || fail "cron job: the read-only ticket was not set aside"
  converted || fail "cron job: the tickets after the read-only one wait: $(ls "$inbound")"
fi

# The service's command, as the unit has it and the README shows it, run as systemd does: in /,
# with %f the inbound.
unit=$root/usr/lib/systemd/system/veldrano@.service
readme_line=$(recipe systemd)
unit_line=$(grep '^ExecStart=' "$unit" | sed -e "s#%f#/var/spool/ftn/inb#g" \
  -e "s#\(/usr/bin/veldrano\|/usr/local/bin/\|/var/\)#$root\1#g")
[ "$set_aside" = yes ] || unit_line=$(printf '%s\n' "$unit_line" | sed 's/ --set-aside [^ ;"]*//')
[ "$unit_line" = "$(printf '%s\n' "$readme_line" | sed "s#%f#$inbound#g")" ] ||
  fail "the README's ExecStart is not the unit's: $readme_line"
fresh_inbound
service=$(printf '%s\n' "$unit_line" | sed "s#^ExecStart=veldrano #$veldrano #")
ran=0
(cd / && exec env -i PATH=/usr/bin:/bin /bin/sh -c "$service") </dev/null >/dev/null 2>"$root/err" ||
  ran=$?
[ "$ran" -eq 0 ] || fail "service: exit status $ran: $(cat "$root/err")"
converted || fail "service: the tickets were not converted: $(ls "$inbound")"

# binkd's hook runs its line through the shell in its own working directory, / under Debian's
# unit. A ticket whose PC name still holds an earlier copy fails (58) until the tosser takes
# that copy: the tosser runs whatever veldrano's status, so the next session's run goes through.
hook_line() {  # NAME: the command of the exec line of recipe NAME
  recipe "$1" | sed -n -E 's/^exec "(.*)" \*\.tic$/\1/p'
}
in_hook() {  # COMMAND: runs it as binkd's hook does under Debian's unit
  (cd / && exec env -i PATH=/usr/bin:/bin /bin/sh -c "$1") </dev/null >/dev/null 2>&1 || true
}
for name in "binkd.cfg" "binkd tosser"; do
  fresh_inbound
  hook=$(hook_line "$name")
  [ -n "$hook" ] || fail "$name: no exec line"
  in_hook "$hook"
  converted || fail "$name: the tickets were not converted: $(ls "$inbound")"
done
# The same tickets delivered again (a session that broke off) reach the tosser no second time.
rm -rf "$root/tossed"
for ticket in PSNODE01.TIC PSUTIL04.TIC psav0003.tic; do cp "$source/examples/inbound/$ticket" "$inbound/"; done
chmod u+w "$inbound"/*
in_hook "$hook"
[ -z "$(ls -A "$root/tossed" 2>/dev/null)" ] ||
  fail "binkd tosser: tickets delivered again were handed on again: $(ls "$root/tossed")"
[ "$(cd "$inbound" && ls PS*.TIC ps*.tic 2>/dev/null)" = PSMISC02.TIC ] ||
  fail "binkd tosser: tickets delivered again were not removed: $(ls "$inbound")"
fresh_inbound
printf 'an earlier ticket\r\n' >"$inbound/PCNODE01.TIC"
hook=$(hook_line "binkd tosser")
in_hook "$hook"
[ -f "$inbound/PSNODE01.TIC" ] || fail "binkd tosser: PSNODE01.TIC did not wait for its PC name"
grep -qs '^an earlier ticket' "$root/tossed/PCNODE01.TIC" ||
  fail "binkd tosser: the tosser did not take the earlier PCNODE01.TIC after the failed run"
in_hook "$hook"
converted || fail "binkd tosser: the next session's run did not convert: $(ls "$inbound")"
grep -qs '^Area PC-NODELIST' "$root/tossed/PCNODE01.TIC" ||
  fail "binkd tosser: the tosser did not get the new PCNODE01.TIC"

# binkd's cron safety net: standard output goes away, so cron mails nothing when all is well.
fresh_inbound
in_cron "$(cron_command "binkd cron")"
[ ! -s "$root/mail" ] || fail "binkd cron: it wrote (cron mails it): $(cat "$root/mail")"
converted || fail "binkd cron: the tickets were not converted: $(ls "$inbound")"
[ -f "$root/tosser.runs" ] || fail "binkd cron: the tosser did not run"
grep -q 'end: exit status 0' "$root/var/log/binkd/veldrano.log" ||
  fail "binkd cron: no end line in /var/log/binkd/veldrano.log"

# logrotate moves the logs aside; the next run creates its log anew.
logrotate=$(command -v logrotate || echo /usr/sbin/logrotate)
if [ -x "$logrotate" ]; then
  sed "s#/var/#$root/var/#g" "$root/usr/etc/logrotate.d/veldrano" >"$root/logrotate.conf"
  "$logrotate" -f -s "$root/logrotate.state" "$root/logrotate.conf" 2>"$root/err" ||
    fail "logrotate: $(cat "$root/err")"
  for log in veldrano/veldrano.log binkd/veldrano.log; do
    [ -f "$root/var/log/$log.1" ] && [ ! -e "$root/var/log/$log" ] ||
      fail "logrotate: $log was not moved aside"
  done
  in_cron "$cron"
  grep -q 'end: exit status 0' "$root/var/log/veldrano/veldrano.log" ||
    fail "logrotate: the next run did not create its log"
else
  echo "logrotate not installed: the logrotate file was not tried"
fi

[ "$status" -ne 0 ] || echo "recipes_test: the README's recipes work as written"
exit $status
