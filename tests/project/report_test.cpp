// REPORT.md quotes what it did not write itself (units' names, reasons and behaviour lines, a
// model's errors, the state's names) so that it reads as the text it is: a table cell cannot
// end its cell or row or hold markup, and a quoted block cannot be closed from inside.
#include "project/report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

// The cells of a table row as a GitHub table reads them: a backslash and the punctuation
// character after it go together, every other pipe ends a cell.
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells{""};
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && std::ispunct(static_cast<unsigned char>(row[i + 1]))) {
      cells.back() += row.substr(i++, 2);
    } else if (row[i] == '|') {
      cells.emplace_back();
    } else {
      cells.back() += row[i];
    }
  }
  for (std::string& c : cells) {
    const size_t begin = c.find_first_not_of(' ');
    c = begin == std::string::npos ? "" : c.substr(begin, c.find_last_not_of(' ') - begin + 1);
  }
  return cells;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Report, CellsAndBlocksHoldWhateverTheUnitsSay) {
  const struct {
    std::string text;  // a unit's name, and its behaviour line and reason
    std::string cell;  // the cell that shows it
  } cases[] = {
      {"parse_line", "parse_line"},
      {"a.c:helper + emit", "a.c:helper + emit"},
      {"a|b", "a\\|b"},
      {"x\\|y", "x\\\\\\|y"},  // a backslash of its own, then a pipe: both escaped
      {"<img src=x onerror=alert(1)>", "\\<img src=x onerror=alert(1)\\>"},
      {"[click](javascript:alert(1)) ![t](http://t/p.png)",
       "\\[click\\](javascript:alert(1)) !\\[t\\](http://t/p.png)"},
      {"**bold** _it_ snake_case ~~gone~~ &amp; $x$",
       "\\*\\*bold\\*\\* \\_it\\_ snake_case \\~\\~gone\\~\\~ \\&amp; \\$x\\$"},
      // A code span stays one, but for its pipes; backticks that close nothing are escaped.
      {"E0425 cannot find value `no_such` in this scope",
       "E0425 cannot find value `no_such` in this scope"},
      {"found `a|b` and `c\\|d`", "found `a\\|b` and `c\\|d`"},
      {"``unclosed <b>", "\\`\\`unclosed \\<b\\>"},
      {"\x1b]0;title\x07\x1b[31mred\nsecond line", "\\u{1b}\\]0;title\\u{7}\\u{1b}\\[31mred"},
  };
  ReportInput in;
  in.source = "/src/`odd` name";
  in.mode = Mode::local;
  in.model = "coder<script>";
  in.crate_compiles = true;
  in.state.skeleton_status = SkeletonStatus::compiles;
  in.state.broken_modules["m`x"] = "error: ```\n```\n# In the block\n";
  for (const auto& c : cases) {
    UnitRecord u;
    u.name = c.text;
    u.file = "f.c";
    u.status = UnitStatus::differs;
    u.behaviour = c.text;
    u.reason = c.text + "\n```\n# Heading\n````\n## Another\n";
    in.units.push_back(u);
  }
  testing::TempDir tmp;
  ASSERT_TRUE(write_report(tmp.path(), in).ok());
  const std::string md = testing::read_file(tmp / "REPORT.md");
  EXPECT_EQ(md.find('\x1b'), std::string::npos) << md;
  EXPECT_NE(md.find("- Source: ``/src/`odd` name``\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- Model: coder\\<script\\> (local)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- module ``m`x`` does not compile"), std::string::npos) << md;

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> headings;
  size_t fence = 0;
  for (const std::string& line : lines_of(md)) {
    const size_t run = std::min(line.find_first_not_of('`'), line.size());
    if (fence == 0 && run >= 3) {
      fence = run;
    } else if (fence > 0 && run >= fence && run == line.size()) {
      fence = 0;
    } else if (fence == 0 && line.starts_with("#")) {
      headings.push_back(line);
    } else if (fence == 0 && line.starts_with("| ")) {
      rows.push_back(cells_of(line));
    }
  }
  // The header, and a row per unit: each with its nine cells between the row's two ends.
  ASSERT_EQ(rows.size(), 1 + std::size(cases)) << md;
  for (const std::vector<std::string>& row : rows) EXPECT_EQ(row.size(), 11u) << md;
  std::vector<std::string> expected_headings = {"# Translation report",
                                                "## Why units failed or differ"};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].text);
    EXPECT_EQ(rows[k + 1][1], cases[k].cell);  // the name
    EXPECT_EQ(rows[k + 1][5], cases[k].cell);  // the behaviour line
    EXPECT_EQ(rows[k + 1][9], cases[k].cell);  // the reason
    expected_headings.push_back("### " + cases[k].cell);
  }
  expected_headings.push_back("### Module ``m`x``");
  EXPECT_EQ(headings, expected_headings) << md;
  // The reasons are there whole, each in a block its backticks do not close.
  EXPECT_NE(md.find("\n`````\nparse_line\n```\n# Heading\n````\n## Another\n`````\n"),
            std::string::npos)
      << md;
}

// A record's member the skeleton keeps as its bytes is listed under the skeleton, in both files.
TEST(Report, MembersKeptAsBytes) {
  ReportInput in;
  in.state.skeleton_status = SkeletonStatus::compiles;
  in.layout_notes = {"struct ld: field x (long double) is kept as its 16 bytes",
                     "struct pa: field i (int at offset 1) is kept as its 4 bytes"};
  testing::TempDir tmp;
  ASSERT_TRUE(write_report(tmp.path(), in).ok());
  const std::string md = testing::read_file(tmp / "REPORT.md");
  EXPECT_NE(md.find("- Skeleton: compiles\n"
                    "  - struct ld: field x (long double) is kept as its 16 bytes\n"
                    "  - struct pa: field i (int at offset 1) is kept as its 4 bytes\n- Crate:"),
            std::string::npos)
      << md;
  const nlohmann::json json = nlohmann::json::parse(testing::read_file(tmp / "report.json"));
  EXPECT_EQ(json["skeleton"]["kept_as_bytes"], nlohmann::json(in.layout_notes));
}

// Data the skeleton could not carry over is named in both files; none, no section.
TEST(Report, DataNotCarriedOver) {
  for (const bool lost : {false, true}) {
    ReportInput in;
    in.source = "/src";
    in.model = "m";
    if (lost) in.data_lost = {{"util.c:cmp", "strcmp, a function outside the project"}};
    testing::TempDir tmp;
    ASSERT_TRUE(write_report(tmp.path(), in).ok());
    const std::string md = testing::read_file(tmp / "REPORT.md");
    const std::string json = testing::read_file(tmp / "report.json");
    EXPECT_EQ(md.find("## Data not carried over") != std::string::npos, lost) << md;
    EXPECT_EQ(md.find("- `util.c:cmp`: strcmp, a function outside the project\n") != std::string::npos,
              lost)
        << md;
    const std::string listed = lost ? "\"data_lost\": [\n  {\n   \"global\": \"util.c:cmp\",\n"
                                      "   \"what\": \"strcmp, a function outside the project\"\n  }\n ]"
                                    : "\"data_lost\": []";
    EXPECT_NE(json.find(listed), std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace tarnwick::project
