/*
 * Answers many plain-word tests of message masks with few passes over the text, and hands what is
 * not a plain word to the wildcard matcher. PlanOf gives the masks of a ScanDir their slots once,
 * then prepares the word searches, which pick one of three scanning methods from the words they
 * hold. MessageSearch runs those searches for one message on demand and keeps the results by slot.
 * A slot is thus the link between a mask, a folded word and a hit byte, and slots must be handed
 * out before any result is sized or read.
 */
#include "rules/mask_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "message/cmsg.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "rules/wild_match.h"
#include "scan/scan_dir.h"

namespace {

// Only the ASCII letters a-z change; bytes from 128 up map to themselves, so the result does not
// depend on the locale.
constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c);
  return t;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

inline unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

inline uint16_t PairKey(unsigned char a, unsigned char b) { return static_cast<uint16_t>((a << 8) | b); }

// The plans by ScanDir; a ScanDir's masks keep the slots its plan gave them.
std::unordered_map<const ScanDir*, std::unique_ptr<SearchPlan>> gPlans;

// Returns the existing index for a repeated pattern. The list only grows, so indexes already
// stored in masks stay valid.
int PatternIndex(const std::string& pattern, SearchPlan& plan) {
  std::vector<std::string>& all = plan.keywordPatterns;
  auto it = std::find(all.begin(), all.end(), pattern);
  if (it != all.end()) return static_cast<int>(it - all.begin());
  all.push_back(pattern);
  return static_cast<int>(all.size() - 1);
}

// Gives the plannable patterns of one mask their slots.
void PlanMask(Mask& m, SearchPlan& plan) {
  // -1 means there is no slot: the pattern is absent or needs the wildcard matcher. PlainWord
  // drops a leading '!', so "~x" and "!~x" share a slot and the hit tells only whether the word is
  // present; whoever reads it has to apply the negation.
  auto slot = [](const std::optional<std::string>& pattern, WordSearch& search) {
    if (!pattern) return -1;
    std::optional<std::string_view> word = PlainWord(*pattern);
    return word ? search.Add(*word) : -1;
  };
  switch (m.kind) {
    case MaskKind::BodyKind: m.bodySlot = slot(m.subject, plan.body); break;
    case MaskKind::KludgeKind:
      m.keywordSlot = slot(m.fromName, plan.kludges);
      m.valueSlot = slot(m.toName, plan.kludges);
      // Only a keyword without a word slot needs the matcher's line list; "*" is left out as well
      // and keeps no index.
      if (m.keywordSlot < 0 && m.fromName && *m.fromName != "*") m.keywordPattern = PatternIndex(*m.fromName, plan);
      break;
    case MaskKind::HeaderKind: break;
  }
}

}  // namespace

// The word must not be empty, since its first character is read unconditionally. Words added after
// Prepare are not in its tables, so Prepare has to run again before they can be found through
// them.
int WordSearch::Add(std::string_view word) {
  std::string folded(word);
  for (char& c : folded) c = static_cast<char>(Fold(c));
  // Keeping each folded word once matters beyond space: the searches count down from words_.size()
  // to stop early, one step per slot.
  for (size_t i = 0; i < words_.size(); ++i)
    if (words_[i] == folded) return static_cast<int>(i);
  const int slot = static_cast<int>(words_.size());
  words_.push_back(folded);
  if (folded.size() == 1) {
    singles_[static_cast<unsigned char>(folded[0])].push_back(slot);
    anySingle_ = true;
  } else {
    // Allocated with the first longer word, so an empty table tells FindEach that there are no
    // pairs to test.
    if (pairs_.empty()) pairs_.assign(65536 / 64, 0);
    const uint16_t key = PairKey(static_cast<unsigned char>(folded[0]), static_cast<unsigned char>(folded[1]));
    // The upper ten bits of the key choose the 64-bit entry, the lower six the bit. "AB" is
    // 0x4142, or 16706: entry 261, bit 2.
    pairs_[key >> 6] |= uint64_t{1} << (key & 63);
    byPair_[key].push_back(slot);
  }
  return slot;
}

// The bucket of two characters as they stand in the text: no folding on
// the way from one place of the skipping loop to the next (the tables hold
// every case of a word's letters instead).
inline size_t Bucket(char a, char b) {
  // Different pairs may share a bucket. That only shortens a move or adds a comparison, so no word
  // is lost by it. The mask 4095 has to stay kBuckets - 1.
  return ((static_cast<size_t>(static_cast<unsigned char>(a)) << 5) ^ static_cast<unsigned char>(b)) & 4095;
}

// The characters that fold to c: c, and its small letter for A-Z.
std::string Spellings(char c) {
  std::string out(1, c);
  if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + ('a' - 'A'));
  return out;
}

// Calls f with the bucket of every spelling of the pair a b.
template <typename F>
void ForEachBucket(char a, char b, F f) {
  for (char x : Spellings(a))
    for (char y : Spellings(b)) f(Bucket(x, y));
}

// The choice of method is stored in which tables are filled: leads_ for the lead test, shift_ for
// skipping, neither for FindEach. A word of one character, or no words at all, leaves both empty.
void WordSearch::Prepare() {
  shift_.clear();
  leads_.clear();
  minLen_ = words_.empty() ? 0 : words_[0].size();
  for (const std::string& w : words_) minLen_ = std::min(minLen_, w.size());
  if (minLen_ < 2) return;
  for (size_t slot = 0; slot < words_.size(); ++slot) {
    const std::string& w = words_[slot];
    auto same = [&w](const Lead& l) {
      return l.upper[0] == static_cast<unsigned char>(w[0]) && l.upper[1] == static_cast<unsigned char>(w[1]);
    };
    auto it = std::find_if(leads_.begin(), leads_.end(), same);
    if (it == leads_.end()) {
      Lead l;
      for (int i = 0; i < 2; ++i) {
        l.upper[i] = static_cast<unsigned char>(w[static_cast<size_t>(i)]);  // words are kept folded
        // back() is the small letter if there is one, otherwise the character itself.
        l.lower[i] = static_cast<unsigned char>(Spellings(w[static_cast<size_t>(i)]).back());
        // Adding a scalar to a zero vector copies it into all 16 places.
        l.uppers[i] = Bytes{} + l.upper[i];
        l.lowers[i] = Bytes{} + l.lower[i];
      }
      it = leads_.insert(leads_.end(), l);
    }
    it->slots.push_back(static_cast<int>(slot));
  }
  // Testing the leads costs about 3 + 7 operations per lead for 16 places;
  // the skipping search about 14 for every move of at most minLen_ - 1.
  if (leads_.size() <= kMostLeads && (3 + 7 * leads_.size()) * (minLen_ - 1) < 14 * 16) return;
  // Find looks at leads_ first, so it must be empty for the skipping search to be chosen.
  leads_.clear();
  // A window of minLen_ characters whose last pair is in no word may move minLen_ - 1, not
  // minLen_, because its last character may still begin a word. The cap keeps the value within
  // uint8_t and only makes moves shorter.
  const size_t most = std::min<size_t>(minLen_ - 1, 255);
  shift_.assign(kBuckets, static_cast<uint8_t>(most));
  std::vector<std::vector<int>> ends(kBuckets);
  for (size_t slot = 0; slot < words_.size(); ++slot) {
    const std::string& w = words_[slot];
    // Each pair limits the move to its distance from the window's end, and the smallest limit
    // wins. For VIAGRA with minLen_ 6, VI allows at most 4 and RA 0.
    for (size_t j = 1; j < minLen_; ++j) {
      ForEachBucket(w[j - 1], w[j],
                    [&](size_t b) { shift_[b] = static_cast<uint8_t>(std::min<size_t>(shift_[b], minLen_ - 1 - j)); });
    }
    // These are the pairs that got shift 0 above, so every bucket where the search stops has its
    // candidate words here.
    ForEachBucket(w[minLen_ - 2], w[minLen_ - 1], [&](size_t b) {
      if (ends[b].empty() || ends[b].back() != static_cast<int>(slot)) ends[b].push_back(static_cast<int>(slot));
    });
  }
  // The lists are laid end to end: bucket b owns the entries from bucketStart_[b] up to
  // bucketStart_[b + 1]. The extra last entry closes the final bucket.
  bucketStart_.assign(kBuckets + 1, 0);
  bucketWords_.clear();
  for (size_t b = 0; b < kBuckets; ++b) {
    bucketStart_[b] = static_cast<uint32_t>(bucketWords_.size());
    bucketWords_.insert(bucketWords_.end(), ends[b].begin(), ends[b].end());
  }
  bucketStart_[kBuckets] = static_cast<uint32_t>(bucketWords_.size());
}

// Entries are set but never cleared, so the caller passes hits zeroed.
void WordSearch::Find(std::string_view text, uint8_t* hits) const {
  if (!leads_.empty())
    FindByLeads(text, hits);
  else if (shift_.empty())
    FindEach(text, hits);
  else
    FindSkipping(text, hits);
}

// Needs at + 1 inside the text. The pair is tested again because LeadPlaces tells that some lead
// begins here, not which one.
bool WordSearch::MatchLead(std::string_view text, size_t at, size_t lead, uint8_t* hits, size_t& left) const {
  const Lead& l = leads_[lead];
  const unsigned char a = static_cast<unsigned char>(text[at]);
  const unsigned char b = static_cast<unsigned char>(text[at + 1]);
  if ((a != l.upper[0] && a != l.lower[0]) || (b != l.upper[1] && b != l.lower[1])) return true;
  for (int slot : l.slots) {
    const std::string& w = words_[static_cast<size_t>(slot)];
    // Skipping words already found also keeps `left` exact: it drops once per slot.
    if (hits[slot] || w.size() > text.size() - at) continue;
    size_t k = 2;
    while (k < w.size() && Fold(text[at + k]) == static_cast<unsigned char>(w[k])) ++k;
    if (k < w.size()) continue;
    hits[slot] = 1;
    if (--left == 0) return false;
  }
  return true;
}

// Reads 17 characters from `at`, which need not be aligned; callers must make sure they exist.
template <size_t kLeads>
WordSearch::Bytes WordSearch::LeadPlaces(const char* at) const {
  using Places = signed char __attribute__((vector_size(16)));  // what comparing Bytes gives
  Bytes first;
  Bytes second;
  std::memcpy(&first, at, 16);
  std::memcpy(&second, at + 1, 16);
  Places any{};
  const Lead* l = leads_.data();
  for (size_t k = 0; k < kLeads; ++k)
    any |= ((first == l[k].uppers[0]) | (first == l[k].lowers[0])) &
           ((second == l[k].uppers[1]) | (second == l[k].lowers[1]));
  return reinterpret_cast<Bytes>(any);
}

void WordSearch::FindByLeads(std::string_view text, uint8_t* hits) const {
  static_assert(kMostLeads == 4);
  switch (leads_.size()) {
    case 1: FindLeads<1>(text, hits); break;
    case 2: FindLeads<2>(text, hits); break;
    case 3: FindLeads<3>(text, hits); break;
    default: FindLeads<4>(text, hits); break;
  }
}

// The number of leads is a template parameter so that the inner loop of LeadPlaces has a constant
// length.
template <size_t kLeads>
void WordSearch::FindLeads(std::string_view text, uint8_t* hits) const {
  const size_t n = text.size();
  if (n < 2) return;
  size_t left = words_.size();
  // The places of one block of 16 (`limit`: how many of them may begin a
  // pair) where a lead begins are compared word by word.
  auto compare = [&](const Bytes& places, size_t at, size_t limit) {
    uint64_t halves[2];
    std::memcpy(halves, &places, 16);
    if ((halves[0] | halves[1]) == 0) return true;
    unsigned char place[16];
    std::memcpy(place, &places, 16);
    for (size_t j = 0; j < limit; ++j) {
      if (place[j] == 0) continue;
      for (size_t lead = 0; lead < leads_.size(); ++lead)
        if (!MatchLead(text, at + j, lead, hits, left)) return false;
    }
    return true;
  };
  size_t at = 0;
  // Four blocks tested together: a lead is rare in a text.
  for (; at + 65 <= n; at += 64) {
    const Bytes places[4] = {LeadPlaces<kLeads>(text.data() + at), LeadPlaces<kLeads>(text.data() + at + 16),
                             LeadPlaces<kLeads>(text.data() + at + 32), LeadPlaces<kLeads>(text.data() + at + 48)};
    const Bytes any = places[0] | places[1] | places[2] | places[3];
    uint64_t halves[2];
    std::memcpy(halves, &any, 16);
    if ((halves[0] | halves[1]) == 0) continue;
    for (size_t b = 0; b < 4; ++b)
      if (!compare(places[b], at + 16 * b, 16)) return;
  }
  for (; at + 17 <= n; at += 16)
    if (!compare(LeadPlaces<kLeads>(text.data() + at), at, 16)) return;
  // The last characters, copied behind zeros' room: no word holds a NUL, so
  // the padding begins no pair.
  if (at + 1 >= n) return;
  char tail[17] = {};
  std::memcpy(tail, text.data() + at, n - at);
  // At most 16 characters remain, so the 17-byte copy is enough for LeadPlaces. Only the places
  // come from the copy; the words are compared in the text itself, and the limit keeps the second
  // character of each pair inside it.
  compare(LeadPlaces<kLeads>(tail), at, n - at - 1);
}

void WordSearch::FindSkipping(std::string_view text, uint8_t* hits) const {
  const size_t n = text.size();
  size_t left = words_.size();
  // `end` is the last character of the window; a text shorter than the shortest word never enters
  // the loop.
  for (size_t end = minLen_ - 1; end < n;) {
    const size_t b = Bucket(text[end - 1], text[end]);
    if (const uint8_t s = shift_[b]) {
      end += s;
      continue;
    }
    const size_t start = end + 1 - minLen_;
    for (uint32_t i = bucketStart_[b]; i < bucketStart_[b + 1]; ++i) {
      const int slot = bucketWords_[i];
      const std::string& w = words_[static_cast<size_t>(slot)];
      // The window has only the shortest word's length, so a longer word may run past the end of
      // the text.
      if (hits[slot] || w.size() > n - start) continue;
      size_t k = 0;
      while (k < w.size() && Fold(text[start + k]) == static_cast<unsigned char>(w[k])) ++k;
      if (k < w.size()) continue;
      hits[slot] = 1;
      if (--left == 0) return;
    }
    // Moves by one only, since another word may begin at the very next character.
    ++end;
  }
}

void WordSearch::FindEach(std::string_view text, uint8_t* hits) const {
  const size_t n = text.size();
  size_t left = words_.size();  // words not found yet
  auto mark = [&](int slot) {
    if (hits[slot]) return;
    hits[slot] = 1;
    --left;
  };
  const bool anyPair = !pairs_.empty();
  for (size_t i = 0; i < n && left > 0; ++i) {
    const unsigned char c = Fold(text[i]);
    if (anySingle_)
      for (int slot : singles_[c]) mark(slot);
    if (!anyPair || i + 1 >= n) continue;
    const uint16_t key = PairKey(c, Fold(text[i + 1]));
    if ((pairs_[key >> 6] & (uint64_t{1} << (key & 63))) == 0) continue;
    // The result of find needs no check: Add sets the bit and the byPair_ entry together.
    for (int slot : byPair_.find(key)->second) {
      const std::string& w = words_[static_cast<size_t>(slot)];
      if (hits[slot] || w.size() > n - i) continue;
      size_t k = 2;
      while (k < w.size() && Fold(text[i + k]) == static_cast<unsigned char>(w[k])) ++k;
      if (k == w.size()) mark(slot);
    }
  }
}

// The result is a view into the pattern's own characters and lives no longer than they do. After
// '~' everything is literal, so "~a*b" gives "a*b", while "*a*b*" is refused.
std::optional<std::string_view> PlainWord(std::string_view pattern) {
  if (!pattern.empty() && pattern[0] == '!') pattern.remove_prefix(1);
  if (pattern.size() >= 2 && pattern[0] == '~') return pattern.substr(1);
  if (pattern.size() < 3 || pattern.front() != '*' || pattern.back() != '*') return std::nullopt;
  std::string_view literal = pattern.substr(1, pattern.size() - 2);
  if (literal.find_first_of("*?#$[\\") != std::string_view::npos) return std::nullopt;
  return literal;
}

// The masks are read only on the first call for a ScanDir; later calls return the same plan, whose
// address holds until ResetMaskSearch.
const SearchPlan& PlanOf(ScanDir& dir) {
  std::unique_ptr<SearchPlan>& plan = gPlans[&dir];
  if (!plan) {
    plan = std::make_unique<SearchPlan>();
    plan->dir = &dir;
    for (const auto& group : dir.doLists)
      for (const auto& m : group->masks) PlanMask(*m, *plan);
    // Prepare comes after the loop because its tables cover just the words added so far.
    plan->body.Prepare();
    plan->kludges.Prepare();
  }
  return *plan;
}

// References and MessageSearch objects that point to a plan must not be used after this.
void ResetMaskSearch() { gPlans.clear(); }

bool MessageSearch::Answers(const Mask& m) const { return plan_ != nullptr && m.scanDir == plan_->dir; }

size_t MessageSearch::Lines() const { return msg_->kludges.size() + msg_->vias.size(); }

const Kludge& MessageSearch::Line(size_t line) const {
  return line < msg_->kludges.size() ? msg_->kludges.lines[line] : msg_->vias.lines[line - msg_->kludges.size()];
}

// Only a result of exactly 1 from MatchText counts. A line without a keyword is passed on as an
// empty optional, so the matcher decides about it.
std::vector<uint32_t> MessageSearch::FindLines(int index) const {
  const std::string& pattern = plan_->keywordPatterns[static_cast<size_t>(index)];
  std::vector<uint32_t> lines;
  const size_t n = Lines();
  // A pattern of single characters only ('?', '#', '$' and plain ones)
  // matches only keywords of its own length.
  const bool fixed =
      !pattern.empty() && pattern[0] != '!' && pattern[0] != '~' && pattern.find_first_of("*[\\") == std::string::npos;
  for (size_t line = 0; line < n; ++line) {
    const Kludge& k = Line(line);
    if (fixed && k.keyword && k.keyword->size() != pattern.size()) continue;
    std::optional<std::string_view> field;
    if (k.keyword) field = *k.keyword;
    if (MatchText(field, pattern) == 1) lines.push_back(static_cast<uint32_t>(line));
  }
  return lines;
}

void MessageSearch::SearchBody() {
  body_.assign(plan_->body.size(), 0);
  plan_->body.Find(msg_->body, body_.data());
  bodyDone_ = true;
}

void MessageSearch::SizeKludges() {
  kludgeWidth_ = plan_->kludges.size();
  kludges_.assign(Lines() * 2 * kludgeWidth_, 0);
  fieldDone_.assign(Lines() * 2, 0);
  kludgesDone_ = true;
}

// A missing keyword or value leaves its row zero, meaning no word found, and is still marked done.
void MessageSearch::SearchField(size_t line, int field) {
  const size_t at = line * 2 + static_cast<size_t>(field);
  const Kludge& k = Line(line);
  const std::optional<std::string>& text = field == 0 ? k.keyword : k.value;
  if (text) plan_->kludges.Find(*text, kludges_.data() + at * kludgeWidth_);
  fieldDone_[at] = 1;
}
