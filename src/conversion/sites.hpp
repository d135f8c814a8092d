#pragma once
// The places of the program that can raise a failure, each with the address its stop report
// prints: the code unit of its part of the program and a position. The addresses are fixed here,
// so that moving or editing the code never changes what a sysop sees.

#include <cstdint>

#include "services/failure.hpp"

namespace veldrano::sites {

// The area search and rewrite.
inline constexpr std::uint16_t kAreaRewrite = 0x914A;
inline constexpr Site kSearchKeywords{kAreaRewrite, 0x0010};
inline constexpr Site kSearchLineTest{kAreaRewrite, 0x001D};
inline constexpr Site kSearchLine{kAreaRewrite, 0x001E};
inline constexpr Site kSearchPastTable{kAreaRewrite, 0x0034};
inline constexpr Site kRewriteAssign{kAreaRewrite, 0x0039};
inline constexpr Site kRewriteLine{kAreaRewrite, 0x0039};
inline constexpr Site kRewriteReplacement{kAreaRewrite, 0x0039};

// The advice on failures.
inline constexpr std::uint16_t kFailureAdvice = 0x39EC;
inline constexpr Site kAdviceMappingName{kFailureAdvice, 0x001A};

// The search of long keywords.
inline constexpr std::uint16_t kLongKeywordSearch = 0x2C02;
inline constexpr Site kLongSearchUpper{kLongKeywordSearch, 0x00B3};

// The command's start and end.
inline constexpr std::uint16_t kMain = 0xAF93;
inline constexpr Site kRunEnd{kMain, 0x0039};
inline constexpr Site kHelperEnd{kMain, 0x0039};

// veldrano --check.
inline constexpr std::uint16_t kMappingCheck = 0xEFA5;
inline constexpr Site kCheckOpenLines{kMappingCheck, 0x0024};
inline constexpr Site kCheckLinesInput{kMappingCheck, 0x0025};
inline constexpr Site kCheckNextField{kMappingCheck, 0x0026};
inline constexpr Site kCheckCloseLines{kMappingCheck, 0x0027};
inline constexpr Site kCheckFieldKeyword{kMappingCheck, 0x003C};
inline constexpr Site kCheckFieldReplacement{kMappingCheck, 0x003C};
inline constexpr Site kCheckShadowedKeyword{kMappingCheck, 0x007A};
inline constexpr Site kCheckShadowingKeyword{kMappingCheck, 0x007C};
inline constexpr Site kCheckRecordKeyword{kMappingCheck, 0x00A7};
inline constexpr Site kCheckRecordReplacement{kMappingCheck, 0x00A8};
inline constexpr Site kCheckTableKeyword{kMappingCheck, 0x00F6};
inline constexpr Site kCheckTableReplacement{kMappingCheck, 0x00FB};
inline constexpr Site kCheckOpenMapping{kMappingCheck, 0x010A};
inline constexpr Site kCheckCloseMapping{kMappingCheck, 0x011F};
inline constexpr Site kCheckLastKeyword{kMappingCheck, 0x012B};
inline constexpr Site kCheckLastReplacement{kMappingCheck, 0x012B};

// The mapping load.
inline constexpr std::uint16_t kMappingTable = 0xB44D;
inline constexpr Site kLoadLoopTest{kMappingTable, 0x0008};
inline constexpr Site kLoadAtEnd{kMappingTable, 0x0008};
inline constexpr Site kLoadCountStatement{kMappingTable, 0x0009};
inline constexpr Site kLoadReadStatement{kMappingTable, 0x000B};
inline constexpr Site kLoadKeywordField{kMappingTable, 0x000C};
inline constexpr Site kLoadKeywordRecord{kMappingTable, 0x000C};
inline constexpr Site kLoadReplacementField{kMappingTable, 0x000D};
inline constexpr Site kLoadReplacementRecord{kMappingTable, 0x000D};
inline constexpr Site kLoadUpperStatement{kMappingTable, 0x000E};
inline constexpr Site kLoadUpperAssign{kMappingTable, 0x000F};
inline constexpr Site kLoadUpperTarget{kMappingTable, 0x000F};
inline constexpr Site kLoadUpperSource{kMappingTable, 0x000F};
inline constexpr Site kLoadUpperText{kMappingTable, 0x000F};

// The run sequence.
inline constexpr std::uint16_t kRunSequence = 0xF93A;
inline constexpr Site kEndingCommit{kRunSequence, 0x001A};
inline constexpr Site kCloseListingStatement{kRunSequence, 0x001C};
inline constexpr Site kCloseListing{kRunSequence, 0x001D};
inline constexpr Site kCloseTicketStatement{kRunSequence, 0x001E};
inline constexpr Site kCloseTicket{kRunSequence, 0x001F};
inline constexpr Site kArmStatement{kRunSequence, 0x0027};
inline constexpr Site kMappingOpenStatement{kRunSequence, 0x002E};
inline constexpr Site kMappingOpen{kRunSequence, 0x002F};
inline constexpr Site kRecoveryStatement{kRunSequence, 0x0035};
inline constexpr Site kRecoveryClose{kRunSequence, 0x0036};
inline constexpr Site kListingOpenStatement{kRunSequence, 0x0037};
inline constexpr Site kListingOpen{kRunSequence, 0x0038};
inline constexpr Site kListingLoopTest{kRunSequence, 0x0039};
inline constexpr Site kListingAtEnd{kRunSequence, 0x0039};
inline constexpr Site kListingReadStatement{kRunSequence, 0x003A};
inline constexpr Site kListingRead{kRunSequence, 0x003B};
inline constexpr Site kTicketStartStatement{kRunSequence, 0x003C};
inline constexpr Site kListingCommandStatement{kRunSequence, 0x0053};
inline constexpr Site kListingCommand{kRunSequence, 0x0055};
inline constexpr Site kSecondClearStatement{kRunSequence, 0x0057};

// The conversion of a ticket.
inline constexpr std::uint16_t kTicketConversion = 0xCDD4;
inline constexpr Site kPutBack{kTicketConversion, 0x001C};
inline constexpr Site kInputRemoval{kTicketConversion, 0x001D};
inline constexpr Site kInputChanged{kTicketConversion, 0x0020};
inline constexpr Site kTicketCloseStatement{kTicketConversion, 0x003A};
inline constexpr Site kTicketClose{kTicketConversion, 0x003B};
inline constexpr Site kTicketOpenStatement{kTicketConversion, 0x003C};
inline constexpr Site kTicketOpen{kTicketConversion, 0x003D};
inline constexpr Site kTicketReadState{kTicketConversion, 0x003E};
inline constexpr Site kTicketRealName{kTicketConversion, 0x003F};
inline constexpr Site kTicketLoopTest{kTicketConversion, 0x0042};
inline constexpr Site kTicketAtEnd{kTicketConversion, 0x0042};
inline constexpr Site kTicketLineStatement{kTicketConversion, 0x0043};
inline constexpr Site kTicketReadLine{kTicketConversion, 0x0045};
inline constexpr Site kTicketLineEntry{kTicketConversion, 0x0045};
inline constexpr Site kTicketWholeFile{kTicketConversion, 0x0047};
inline constexpr Site kTicketEndStatement{kTicketConversion, 0x0048};
inline constexpr Site kTicketEndClose{kTicketConversion, 0x0049};
inline constexpr Site kCopyOpenStatement{kTicketConversion, 0x0050};
inline constexpr Site kCopyOpen{kTicketConversion, 0x0051};
inline constexpr Site kAnnounceStatement{kTicketConversion, 0x0053};
inline constexpr Site kAnnounceStart{kTicketConversion, 0x0054};
inline constexpr Site kAnnounceTicket{kTicketConversion, 0x0055};
inline constexpr Site kAnnounceEnd{kTicketConversion, 0x0056};
inline constexpr Site kAnnounceEndText{kTicketConversion, 0x0056};
inline constexpr Site kAnnounceCopyText{kTicketConversion, 0x0056};
inline constexpr Site kAnnounceCopyName{kTicketConversion, 0x0056};
inline constexpr Site kLineLoopTest{kTicketConversion, 0x0057};
inline constexpr Site kLineStatement{kTicketConversion, 0x0059};
inline constexpr Site kGotItStatement{kTicketConversion, 0x005C};
inline constexpr Site kWriteStatement{kTicketConversion, 0x005E};
inline constexpr Site kWriteLine{kTicketConversion, 0x005F};
inline constexpr Site kWriteLineEntry{kTicketConversion, 0x005F};
inline constexpr Site kCopyCloseStatement{kTicketConversion, 0x0062};
inline constexpr Site kCopyOntoInput{kTicketConversion, 0x0065};
inline constexpr Site kCopyClose{kTicketConversion, 0x0066};
inline constexpr Site kLastingName{kTicketConversion, 0x0072};
inline constexpr Site kDuplicateLookup{kTicketConversion, 0x008F};
inline constexpr Site kRememberedName{kTicketConversion, 0x0096};

// veldrano --explain.
inline constexpr std::uint16_t kTicketExplain = 0x860D;
inline constexpr Site kExplainMappingCloseAll{kTicketExplain, 0x0027};
inline constexpr Site kExplainKeyword{kTicketExplain, 0x003A};
inline constexpr Site kExplainRefusedPattern{kTicketExplain, 0x00C2};
inline constexpr Site kExplainTicketName{kTicketExplain, 0x006E};
inline constexpr Site kExplainTicketUpper{kTicketExplain, 0x006E};
inline constexpr Site kExplainTicketCloseAll{kTicketExplain, 0x0075};

// The plan of a ticket.
inline constexpr std::uint16_t kTicketPlan = 0x87A8;
inline constexpr Site kPlanCopyName{kTicketPlan, 0x0013};
inline constexpr Site kPlanCopyNameTail{kTicketPlan, 0x0013};
inline constexpr Site kPlanLine{kTicketPlan, 0x0016};
inline constexpr Site kPlanRewrittenLine{kTicketPlan, 0x001F};
inline constexpr Site kCarriedFileLine{kTicketPlan, 0x002B};
inline constexpr Site kEventKeyword{kTicketPlan, 0x0043};

// The file steps of a ticket.
inline constexpr std::uint16_t kTicketSteps = 0x1DC2;
inline constexpr Site kCopyFullName{kTicketSteps, 0x0026};
inline constexpr Site kInputFullName{kTicketSteps, 0x0026};

}  // namespace veldrano::sites
