#include "conversion/keyword_search.hpp"

#include <algorithm>
#include <deque>

namespace veldrano {

KeywordSearch::KeywordSearch(std::vector<std::string_view> keywords)
    : keywords_(std::move(keywords)), same_head_(keywords_.size() + 1, 0), nodes_(1) {
  std::vector<std::int32_t> last_with_head(1, 0);  // by node: the highest record so far
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    std::string_view keyword = keywords_[i];
    if (keyword.empty()) continue;
    longest_ = std::max(longest_, keyword.size());
    std::int32_t node = 0;
    for (unsigned char byte : keyword.substr(0, kIndexedBytes)) {
      std::int32_t next = child(node, byte);
      if (next < 0) {
        next = static_cast<std::int32_t>(nodes_.size());
        auto& children = nodes_[node].children;
        children.insert(std::lower_bound(children.begin(), children.end(),
                                         std::pair<unsigned char, std::int32_t>{byte, 0}),
                        {byte, next});
        Node fresh;
        fresh.length = nodes_[node].length + 1;
        nodes_.push_back(std::move(fresh));
        last_with_head.push_back(0);
      }
      node = next;
    }
    std::int32_t record = static_cast<std::int32_t>(i + 1);
    if (nodes_[node].record == 0) {
      nodes_[node].record = record;
    } else {
      same_head_[last_with_head[node]] = record;
    }
    last_with_head[node] = record;
  }

  for (int byte = 0; byte < 256; ++byte) {
    std::int32_t next = child(0, static_cast<unsigned char>(byte));
    root_next_[byte] = next < 0 ? 0 : next;
  }
  // Breadth first: fail links and output links from the shallower nodes.
  std::deque<std::int32_t> queue;
  for (const auto& [byte, next] : nodes_[0].children) queue.push_back(next);
  while (!queue.empty()) {
    std::int32_t node = queue.front();
    queue.pop_front();
    Node& current = nodes_[node];
    std::int32_t fail_output = current.fail == 0 ? -1 : nodes_[current.fail].output;
    current.output = current.record != 0 ? node : fail_output;
    for (const auto& [byte, next] : current.children) {
      nodes_[next].fail = node == 0 ? 0 : step(current.fail, byte);
      queue.push_back(next);
    }
  }
}

std::int32_t KeywordSearch::child(std::int32_t node, unsigned char byte) const {
  const auto& children = nodes_[node].children;
  auto it = std::lower_bound(children.begin(), children.end(),
                             std::pair<unsigned char, std::int32_t>{byte, 0},
                             [](const auto& a, const auto& b) { return a.first < b.first; });
  return it != children.end() && it->first == byte ? it->second : -1;
}

std::int32_t KeywordSearch::step(std::int32_t node, unsigned char byte) const {
  while (node != 0) {
    std::int32_t next = child(node, byte);
    if (next >= 0) return next;
    node = nodes_[node].fail;
  }
  return root_next_[byte];
}

std::size_t KeywordSearch::window_end(std::size_t line_length) const {
  return std::min(line_length, kLastColumn - 1 + longest_);
}

KeywordHit KeywordSearch::find(std::string_view upper_line) const {
  KeywordHit best;
  if (longest_ == 0) return best;
  std::size_t end = window_end(upper_line.size());
  std::int32_t node = 0;
  for (std::size_t at = kFirstColumn - 1; at < end; ++at) {
    node = step(node, static_cast<unsigned char>(upper_line[at]));
    for (std::int32_t out = nodes_[node].output; out >= 0;) {
      const Node& match = nodes_[out];
      std::size_t start = at + 1 - match.length;
      int column = static_cast<int>(start) + 1;
      // Positions only grow, so a later hit of a record already found lies further right:
      // only a lower record can do better.
      for (std::int32_t record = match.record;
           column <= kLastColumn && record != 0 && (best.record == 0 || record < best.record);
           record = same_head_[record]) {
        std::string_view keyword = keywords_[record - 1];
        if (upper_line.substr(start, keyword.size()) == keyword) {
          best = {record, column};
          break;
        }
      }
      out = match.fail == 0 ? -1 : nodes_[match.fail].output;
    }
  }
  return best;
}

}  // namespace veldrano
