// The manual (doc/bravik.md) and the man page (doc/bravik.1) describe the
// same program: the same configuration keywords, action words and template
// macros, in the same order, and every keyword and macro the program knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "app/keywords.h"
#include "templates/macros.h"
#include "tests/helpers/test_util.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The lines of the chapter whose heading begins with `heading`, up to the
// next heading of the same level.
std::vector<std::string> Chapter(const std::vector<std::string>& lines, const std::string& heading,
                                 const std::string& level) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    if (StartsWith(l, level)) {
      if (in) break;
      in = StartsWith(l, heading);
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

// The text between the first two backticks behind the prefix.
std::string Backticked(const std::string& line, size_t from) {
  const size_t a = line.find('`', from);
  if (a == std::string::npos) return "";
  const size_t b = line.find('`', a + 1);
  return b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
}

// Manual: the first column of the first table of the chapter
// ("| `Word` | ...").
std::vector<std::string> TableWords(const std::vector<std::string>& chapter) {
  std::vector<std::string> out;
  bool inTable = false;
  for (const std::string& l : chapter) {
    if (StartsWith(l, "|")) {
      inTable = true;
      if (StartsWith(l, "| `")) out.push_back(Backticked(l, 0));
    } else if (inTable) {
      break;
    }
  }
  return out;
}

// Manual: the keyword of every "### `Keyword:` ..." heading.
std::vector<std::string> HeadingWords(const std::vector<std::string>& chapter) {
  std::vector<std::string> out;
  for (const std::string& l : chapter) {
    if (StartsWith(l, "### `")) out.push_back(Backticked(l, 0));
  }
  return out;
}

// Man page: the first word of the line behind every .TP of the section.
std::vector<std::string> TaggedWords(const std::vector<std::string>& section) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    std::istringstream in(section[i + 1]);
    std::string macro, word;
    in >> macro >> word;
    if (word == "\\e") word = "\\";
    out.push_back(word);
  }
  return out;
}

struct Docs {
  std::vector<std::string> md = Lines(testutil::ReadFile(std::string(BRAVIK_SOURCE_DIR) + "/doc/bravik.md"));
  std::vector<std::string> man = Lines(testutil::ReadFile(std::string(BRAVIK_SOURCE_DIR) + "/doc/bravik.1"));
};

// Whether `known` appears in `listed` in the same relative order.
void ExpectCoveredInOrder(const std::vector<std::string>& known, const std::vector<std::string>& listed) {
  size_t pos = 0;
  for (const std::string& k : known) {
    auto it = std::find(listed.begin(), listed.end(), k);
    ASSERT_NE(it, listed.end()) << k << " is not documented";
    const size_t at = static_cast<size_t>(it - listed.begin());
    EXPECT_GE(at, pos) << k << " is documented out of order";
    pos = at;
  }
}

TEST(Manual, ManualAndManPageListTheSameKeywordsAsTheProgram) {
  Docs d;
  ASSERT_FALSE(d.md.empty());
  ASSERT_FALSE(d.man.empty());
  const std::vector<std::string> chapter = Chapter(d.md, "## 7. Configuration keywords", "## ");
  const std::vector<std::string> table = TableWords(chapter);
  const std::vector<std::string> sections = HeadingWords(chapter);
  const std::vector<std::string> man = TaggedWords(Chapter(d.man, ".SH CONFIGURATION KEYWORDS", ".SH"));
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table, sections) << "the keyword table and the keyword sections of the manual differ";
  EXPECT_EQ(table, man) << "the manual and the man page list different keywords";

  std::vector<std::string> known;
  for (const KeywordRow& row : KeywordTable()) known.push_back(row.keyword);
  ExpectCoveredInOrder(known, table);
}

TEST(Manual, ManualAndManPageListTheSameActions) {
  Docs d;
  const std::vector<std::string> md = TableWords(Chapter(d.md, "## 9. Actions", "## "));
  const std::vector<std::string> man = TaggedWords(Chapter(d.man, ".SH ACTIONS", ".SH"));
  ASSERT_EQ(md.size(), 20u);
  EXPECT_EQ(md, man);
}

TEST(Manual, ManualAndManPageListEveryTemplateMacro) {
  Docs d;
  std::vector<std::string> md = TableWords(Chapter(d.md, "## 10. Templates and macros", "## "));
  std::vector<std::string> man;
  for (const std::string& l : Chapter(d.man, ".SH TEMPLATE MACROS", ".SH")) {
    std::istringstream in(l);
    for (std::string w; in >> w;) {
      if (w.size() > 1 && w[0] == '@' && std::isalpha(static_cast<unsigned char>(w[1])))
        man.push_back(w.substr(0, w.find_first_of(",.")));
    }
  }
  std::vector<std::string> known;
  for (const MacroRow& row : MacroTable()) known.push_back(std::string("@") + row.name);
  EXPECT_EQ(md, known);
  EXPECT_EQ(man, known);
}

}  // namespace
