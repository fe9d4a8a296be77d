// The plain text searches of a ScanDir's masks, done together. Every body
// mask "~word" and every kludge mask field "~word" or "*literal*" (also
// after '!') is one word of a multi-pattern search that passes once over a
// message's body and once over each of its control and tail lines, with the
// letters folded as it goes; every mask that asks then reads the result.
// Patterns with wildcards go through the wildcard matcher as before.
#ifndef BRAVIK_RULES_MASK_SEARCH_H_
#define BRAVIK_RULES_MASK_SEARCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ScanDir;
struct cMSG;
struct Kludge;
struct Mask;

// Many words searched in one pass over a text, the letters a-z taken as A-Z
// (as the "~" test of masks does). When every word has two characters or
// more and they begin with only a few pairs of characters, the pass tests
// 16 places of the text at a time for those pairs and compares a word only
// where its pair is; with more pairs, it skips ahead by the pairs of
// characters that end a window as long as the shortest word (the
// Wu-Manber search). Otherwise a word of two or more characters is looked
// for where its first two characters occur (a bit table of all pairs), a
// word of one character where that character occurs.
class WordSearch {
 public:
  // The slot of a word; the same word (in any case) gives the same slot.
  int Add(std::string_view word);
  // Makes the skip tables once all words are added; Find works without.
  void Prepare();
  size_t size() const { return words_.size(); }
  // Sets hits[slot] to 1 for every word that occurs in text; hits holds
  // size() entries.
  void Find(std::string_view text, uint8_t* hits) const;

 private:
  void FindEach(std::string_view text, uint8_t* hits) const;  // without skipping
  void FindSkipping(std::string_view text, uint8_t* hits) const;
  void FindByLeads(std::string_view text, uint8_t* hits) const;
  template <size_t kLeads>
  void FindLeads(std::string_view text, uint8_t* hits) const;
  // Marks the words of lead pair `lead` that begin at text[at]; false once
  // every word is found.
  bool MatchLead(std::string_view text, size_t at, size_t lead, uint8_t* hits, size_t& left) const;

  // 16 characters as one vector of the compiler (plain code where the
  // machine has none).
  using Bytes = unsigned char __attribute__((vector_size(16)));
  // The first two characters of the words, each pair once, both cases of
  // its letters (lower[i] == upper[i] for other characters), each also in
  // all 16 places of a vector, with its words.
  struct Lead {
    unsigned char upper[2];
    unsigned char lower[2];
    Bytes uppers[2];
    Bytes lowers[2];
    std::vector<int> slots;
  };
  // Where in the 16 characters at text[at] (and the one after them) one of
  // the first kLeads leads begins: a nonzero byte in that place.
  template <size_t kLeads>
  Bytes LeadPlaces(const char* at) const;
  static constexpr size_t kMostLeads = 4;
  std::vector<Lead> leads_;  // filled by Prepare when the search tests leads

  static constexpr size_t kBuckets = 4096;  // pairs of characters, hashed
  size_t minLen_ = 0;
  std::vector<uint8_t> shift_;         // by bucket: how far the window may move on
  std::vector<uint32_t> bucketStart_;  // by bucket: its words in bucketWords_
  std::vector<int> bucketWords_;       // words whose shortest window ends with the pair

  std::vector<std::string> words_;  // folded
  std::vector<uint64_t> pairs_;     // 65536 bits: a word begins with this pair
  std::unordered_map<uint16_t, std::vector<int>> byPair_;
  std::vector<int> singles_[256];  // words of one character, by that character
  bool anySingle_ = false;
};

// The word of a pattern that the search can answer: "~word" or
// "*literal*" (without wildcards), each also after '!'; nullopt for every
// other pattern, "*" and empty words included.
std::optional<std::string_view> PlainWord(std::string_view pattern);

// The words of one ScanDir's masks, given slots when the ScanDir is first
// scanned (each mask keeps its slots).
struct SearchPlan {
  const ScanDir* dir = nullptr;
  WordSearch body;     // body masks
  WordSearch kludges;  // keyword and value patterns of kludge masks
  // The other keyword patterns of kludge masks, each once ("?PID:" of
  // fifteen masks is tested once per line).
  std::vector<std::string> keywordPatterns;
};

// The plan of a ScanDir, made at its first message.
const SearchPlan& PlanOf(ScanDir& dir);
// Forgets every plan (ResetAllState).
void ResetMaskSearch();

// The search results of one message for one ScanDir's masks, made when a
// mask first asks for them. A message that the actions changed must be
// searched again: Forget().
class MessageSearch {
 public:
  MessageSearch() = default;  // plans nothing: every mask goes its general way
  MessageSearch(ScanDir& dir, const cMSG& msg) : plan_(&PlanOf(dir)), msg_(&msg) {}

  // Whether the search answers for this mask (it belongs to the plan's
  // ScanDir and the search holds the message).
  bool Answers(const Mask& m) const;
  // Whether the body holds the word of `slot`.
  bool BodyHas(int slot) {
    if (!bodyDone_) SearchBody();
    return body_[static_cast<size_t>(slot)] != 0;
  }
  // Whether field 0 (keyword) or 1 (value) of control or tail line `line`
  // (kludges first, then tail lines) holds the word of `slot`.
  // Each field is searched when a mask first asks for it.
  bool KludgeHas(size_t line, int field, int slot) {
    if (!kludgesDone_) SizeKludges();
    const size_t at = line * 2 + static_cast<size_t>(field);
    if (!fieldDone_[at]) SearchField(line, field);
    return kludges_[at * kludgeWidth_ + static_cast<size_t>(slot)] != 0;
  }
  // The control and tail lines (numbered as for KludgeHas) whose keyword
  // matches keyword pattern `index` of the plan, in order: the wildcard
  // matcher's answers, found once for all the masks of the pattern.
  const std::vector<uint32_t>& LinesMatching(int index) {
    if (keywordLines_.empty()) keywordLines_.resize(plan_->keywordPatterns.size());
    std::optional<std::vector<uint32_t>>& lines = keywordLines_[static_cast<size_t>(index)];
    if (!lines) lines = FindLines(index);
    return *lines;
  }
  // Control line `line`, or tail line `line` less the control lines.
  const Kludge& Line(size_t line) const;
  void Forget() {
    bodyDone_ = false;
    kludgesDone_ = false;
    keywordLines_.clear();
  }

 private:
  void SearchBody();
  void SizeKludges();
  void SearchField(size_t line, int field);
  std::vector<uint32_t> FindLines(int index) const;
  size_t Lines() const;

  const SearchPlan* plan_ = nullptr;
  size_t kludgeWidth_ = 0;
  const cMSG* msg_ = nullptr;
  bool bodyDone_ = false;
  bool kludgesDone_ = false;
  std::vector<uint8_t> body_;
  std::vector<uint8_t> kludges_;                                    // line by line, keyword then value, slot by slot
  std::vector<uint8_t> fieldDone_;                                  // line by line, keyword then value: searched yet
  std::vector<std::optional<std::vector<uint32_t>>> keywordLines_;  // by pattern, once found
};

#endif  // BRAVIK_RULES_MASK_SEARCH_H_
