#include "man_page.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace skyloom::packaging {
namespace {

const ManPageTitle title{.name = "prog", .section = 1, .source = "prog 1.2", .manual = "Cmds"};

TEST(ManPage, StartsWithTheTitleAndKeepsWordsWhole) {
  EXPECT_EQ(manual_to_roff("", title), ".TH \"PROG\" 1 \"\" \"prog 1.2\" \"Cmds\"\n.nh\n.ad l\n");
}

struct Case {
  const char* name;
  const char* manual;
  const char* roff;  // what the page holds after the title lines
};

// Names the case in test names, which otherwise hold its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ManPageLayout : public testing::TestWithParam<Case> {};

TEST_P(ManPageLayout, BecomesRoffForManPageViewers) {
  const std::string header = manual_to_roff("", title);
  const std::string page = manual_to_roff(GetParam().manual, title);
  ASSERT_EQ(page.substr(0, header.size()), header);
  EXPECT_EQ(page.substr(header.size()), GetParam().roff);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManPageLayout,
    testing::Values(
        // The NAME line's hyphen must be a real minus for whatis and apropos to read it.
        Case{"Name", "NAME\n       prog - does things\n", ".SH \"NAME\"\nprog \\- does things\n"},
        Case{"ParagraphsAndHeadings",
             "DESCRIPTION\n       One\n       line.\n\n       Two.\nEXIT STATUS\n       Text.\n",
             ".SH \"DESCRIPTION\"\nOne\nline.\n.PP\nTwo.\n.SH \"EXIT STATUS\"\nText.\n"},
        // A backslash is printed, not read as an escape that would swallow the next letters;
        // a leading dot or quote is text, not a request.
        Case{"EscapesAndRequests",
             "OUTPUT\n       names (\\xNN)\n       .hidden\n       'quoted'\n",
             ".SH \"OUTPUT\"\nnames (\\exNN)\n\\&.hidden\n\\&'quoted'\n"},
        Case{"CharactersBeyondAscii", "OUTPUT\n       10 s \u00B7 3 skipped, \u201Cq\u201D\n",
             ".SH \"OUTPUT\"\n10 s \\[u00B7] 3 skipped, \\[u201C]q\\[u201D]\n"},
        Case{"OptionsAreTaggedParagraphs",
             "OPTIONS\n       --peer PEER\n              The other\n              device.\n\n"
             "              More.\n\n       -h, --help\n              Help.\n",
             ".SH \"OPTIONS\"\n.TP\n\\fB\\-\\-peer\\fR \\fIPEER\\fR\nThe "
             "other\ndevice.\n.IP\nMore.\n"
             ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nHelp.\n"},
        Case{"CommandsTagTheirOperands", "COMMANDS\n       receive [FOLDER]\n              Into.\n",
             ".SH \"COMMANDS\"\n.TP\n\\fBreceive\\fR \\fI[FOLDER]\\fR\nInto.\n"},
        Case{"TagWithARunOfSpaces", "COMMANDS\n       send [A]  B\n              Out.\n",
             ".SH \"COMMANDS\"\n.TP\n\\fBsend\\fR \\fI[A]\\fR \\fIB\\fR\nOut.\n"},
        Case{"TagAndTextOnOneLine",
             "EXIT STATUS\n       0      Done.\n       130    Cancelled\n              by a "
             "signal.\n",
             ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR\nDone.\n.TP\n\\fB130\\fR\nCancelled\nby a "
             "signal.\n"},
        Case{"SynopsisKeepsItsLines", "SYNOPSIS\n       prog a [B]\n       prog --help\n",
             ".SH \"SYNOPSIS\"\n.nf\nprog a [B]\nprog \\-\\-help\n.fi\n"},
        // An example's introduction may span lines; its commands stay one to a line.
        Case{"ExamplesKeepCommandsLiteral",
             "EXAMPLES\n       Do this\n       twice:\n              prog a\n              prog "
             "b\n\n"
             "       Then:\n                 x$ prog c\n",
             ".SH \"EXAMPLES\"\nDo this\ntwice:\n.RS\n.nf\nprog a\nprog b\n.fi\n.RE\n.PP\nThen:\n"
             ".RS\n.nf\n   x$ prog c\n.fi\n.RE\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skyloom::packaging
