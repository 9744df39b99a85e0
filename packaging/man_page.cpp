#include "man_page.hpp"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace skyloom::packaging {

namespace {

// The indentation of body text under a heading, as terminal man pages lay it out.
constexpr std::size_t body_indent = 7;

struct Line {
  std::size_t indent = 0;
  std::string_view text;  // without the indentation; empty for a blank line
};

std::vector<Line> split_lines(std::string_view manual) {
  std::vector<Line> lines;
  while (!manual.empty()) {
    const std::size_t end = manual.find('\n');
    std::string_view line = manual.substr(0, end);
    manual = end == std::string_view::npos ? std::string_view{} : manual.substr(end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos)
      lines.push_back({});
    else
      lines.push_back({indent, line.substr(indent)});
  }
  return lines;
}

// Backslashes print as themselves, every hyphen is a real minus so that options and names
// copied from the page work in a shell, and a character beyond ASCII (the manual is UTF-8) is
// named by its code point, which groff reads whatever the input encoding it assumes.
std::string escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      out += text[i];
    } else {
      const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      char32_t point = c & (0x7F >> length);
      for (int k = 1; k < length && i + 1 < text.size(); ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(point));
      out += name;
    }
  }
  return out;
}

// A text line, protected from being read as a request when it starts with a dot or a quote.
std::string text_line(std::string_view text) {
  std::string line = escape(text);
  if (!line.empty() && (line.front() == '.' || line.front() == '\''))
    line.insert(0, "\\&");
  return line + "\n";
}

// Options and commands in bold, the values the user supplies (PEER, PATH..., [FOLDER]) in
// italics.
std::string tag_line(std::string_view tag) {
  std::string out;
  while (!tag.empty()) {
    const std::size_t end = tag.find(' ');
    const std::string_view word = tag.substr(0, end);
    tag = end == std::string_view::npos ? std::string_view{} : tag.substr(end + 1);
    if (word.empty())
      continue;
    bool placeholder = word.front() != '-';
    for (const char c : word) {
      if (std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)))
        placeholder = false;
    }
    // "-h, --help": the comma between two options is plain text.
    const bool comma = word.size() > 1 && word.back() == ',';
    if (!out.empty())
      out += ' ';
    out += (placeholder ? "\\fI" : "\\fB") +
           escape(comma ? word.substr(0, word.size() - 1) : word) + "\\fR" + (comma ? "," : "");
  }
  return out + "\n";
}

// "130    Cancelled by SIGINT": a short tag and its text on one line, apart by two spaces or more.
std::optional<std::pair<std::string_view, std::string_view>> split_tag(std::string_view text) {
  const std::size_t gap = text.find("  ");
  if (gap == std::string_view::npos || text.substr(0, gap).find(' ') != std::string_view::npos)
    return std::nullopt;
  const std::size_t rest = text.find_first_not_of(' ', gap);
  return std::pair{text.substr(0, gap), text.substr(rest)};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += escape(text);
  out += '"';
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class Writer {
 public:
  explicit Writer(const ManPageTitle& title) {
    out_ = ".TH " + quoted(upper(title.name)) + " " + std::to_string(title.section) + " \"\" " +
           quoted(title.source) + " " + quoted(title.manual) + "\n";
    // Words are neither hyphenated nor stretched, as in the terminal text.
    out_ += ".nh\n.ad l\n";
  }

  void write(const std::vector<Line>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      if (line.text.empty()) {
        end_literal();
        paragraph_break_ = true;
      } else if (line.indent == 0) {
        heading(line.text);
      } else if (section_ == "SYNOPSIS") {
        literal(line.text, 0);
      } else if (line.indent > body_indent) {
        nested(line);
      } else {
        const bool nested_next = i + 1 < lines.size() && lines[i + 1].indent > body_indent;
        body(line.text, nested_next);
      }
    }
    end_literal();
  }

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void heading(std::string_view text) {
    end_literal();
    section_ = text;
    out_ += ".SH " + quoted(text) + "\n";
    paragraph_break_ = false;
    in_block_ = false;
  }

  void body(std::string_view text, bool nested_next) {
    end_literal();
    const bool starts_block = paragraph_break_ || !in_block_;
    if (section_ != "EXAMPLES") {
      if (const auto tagged = split_tag(text)) {
        out_ += ".TP\n" + tag_line(tagged->first) + text_line(tagged->second);
        mark_block();
        return;
      }
      if (starts_block && nested_next) {
        out_ += ".TP\n" + tag_line(text);
        mark_block();
        return;
      }
    }
    if (starts_block && in_block_)
      out_ += ".PP\n";
    out_ += text_line(text);
    mark_block();
  }

  // Text indented under a tag: the tag's description, or under EXAMPLES a command to type.
  void nested(const Line& line) {
    if (section_ == "EXAMPLES") {
      const std::size_t command_indent = body_indent * 2;
      literal(line.text, line.indent > command_indent ? line.indent - command_indent : 0);
      return;
    }
    if (paragraph_break_)
      out_ += ".IP\n";
    out_ += text_line(line.text);
    mark_block();
  }

  void literal(std::string_view text, std::size_t extra_indent) {
    if (!literal_) {
      if (paragraph_break_ && in_block_ && section_ == "SYNOPSIS")
        out_ += ".PP\n";
      out_ += section_ == "SYNOPSIS" ? ".nf\n" : ".RS\n.nf\n";
      literal_ = true;
    }
    out_ += text_line(std::string(extra_indent, ' ') + std::string(text));
    mark_block();
  }

  void end_literal() {
    if (!literal_)
      return;
    out_ += section_ == "SYNOPSIS" ? ".fi\n" : ".fi\n.RE\n";
    literal_ = false;
  }

  void mark_block() {
    in_block_ = true;
    paragraph_break_ = false;
  }

  std::string out_;
  std::string section_;
  bool paragraph_break_ = false;
  bool in_block_ = false;
  bool literal_ = false;
};

}  // namespace

std::string manual_to_roff(std::string_view manual, const ManPageTitle& title) {
  Writer writer(title);
  writer.write(split_lines(manual));
  return writer.take();
}

}  // namespace skyloom::packaging
