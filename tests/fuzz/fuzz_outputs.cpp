// The report's writers over arbitrary names, paths and events: every output
// stays well-formed whatever the bytes. The summary holds no control byte
// but its line ends and has as many lines as with plain names; the JSON
// parses; JUnit, HTML and the watch's page hold valid UTF-8 without
// characters XML refuses and no markup from a name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "writers/outputs.h"
#include "writers/watch_page.h"

namespace {

using tonalign::report::Case;

// Splits the input at NUL bytes into the pieces the case is made of.
std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  while (pieces.size() < 4) pieces.emplace_back();
  return pieces;
}

Case MakeCase(const std::vector<std::string>& p, bool plain) {
  Case c;
  c.Name = plain && !p[0].empty() ? "name" : p[0];
  c.Result.RefFile = plain ? "ref" : p[1];
  c.Result.InFile = plain ? "in" : p[2];
  c.Line = static_cast<std::int64_t>(p[3].size());
  if (!p[3].empty() && p[3][0] == '!') c.Problem = plain ? "problem" : p[3];
  tonalign::report::Report& r = c.Result;
  r.Verdict.Ending = static_cast<tonalign::RunEnding>(p[3].size() % 11);
  r.Parameters.Threshold = 327.68;
  r.Parameters.GainLinear = 1.0;
  r.ComparedPairs = 100;
  r.FirstSampleNo = 1;
  r.LastSampleNo = 100;
  r.Overview = {1.0, 400.0, 2.0};
  r.PassingTolerance = -20.0;
  r.MeasuredGainDb = 0.5;
  for (std::size_t i = 4; i < p.size() && i < 12; ++i) {
    tonalign::report::Event e;
    e.First = static_cast<std::int64_t>(i * 10);
    e.Last = e.First + static_cast<std::int64_t>(p[i].size());
    e.Differing = 1;
    e.LargestDiff = static_cast<double>(p[i].size());
    e.Cause.Class = static_cast<tonalign::report::EventClass>(p[i].size() % 7);
    e.Cause.Slip = static_cast<std::int64_t>(p[i].size()) - 3;
    e.Window = {{e.First - 1, 0.0, 1.0, false}, {e.First, 5.0, 900.0, true}};
    r.Events.push_back(e);
  }
  r.EventCount = static_cast<std::int64_t>(r.Events.size());
  return c;
}

template <typename Write>
std::string Capture(Write&& write) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) std::abort();
  write(f);
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Valid UTF-8 with no control character but a line end, nor U+FFFE/U+FFFF.
void CheckText(const std::string& text, bool forXml) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) std::abort();
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) std::abort();
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    if ((code < 0x20 && code != '\n') || code == 0x7F || (code >= 0x80 && code < 0xA0))
      std::abort();
    if (forXml && (code == 0xFFFE || code == 0xFFFF)) std::abort();
    i += length;
  }
}

// No name adds markup: with every name escaped, the page has as many tags
// and attribute quotes as with plain names.
void CheckSameMarkup(const std::string& markup, const std::string& plainMarkup) {
  for (const char c : {'<', '>', '"'}) {
    if (std::count(markup.begin(), markup.end(), c) !=
        std::count(plainMarkup.begin(), plainMarkup.end(), c)) {
      std::abort();
    }
  }
}

// The watch's page with the input's name, the times, an event's words and
// the verdict's reason taken from the pieces, or plain.
std::string WatchPageText(const std::vector<std::string>& pieces, bool plain) {
  using namespace tonalign::report;
  const auto text = [&](std::size_t i, const char* plainText) {
    return plain ? std::string(plainText) : pieces[i];
  };
  WatchPage page(WatchStart{
      text(0, "in"), "raw", "s16", 48000, 1, 1000, -6.0, text(1, "now"), 60, {text(2, "w")}});
  WatchFigures figures;
  figures.Events = 1;
  figures.ByClass = {1};
  figures.SnrDb = 90.0;
  page.AddTally(WatchTally{48000, {figures}, std::nullopt, std::nullopt, std::nullopt});
  page.AddEvent(
      WatchEvent{0, text(2, "w"), 1, 2, text(3, "figures"), {{1, 0.0f, 0.0f}, {2, 1.0f, 0.5f}}});
  return page.Html(text(1, "later"),
                   WatchEnd{"failed", text(3, "reason"), "end of input", {text(0, "criterion")}});
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> pieces = Pieces(data, size);
  const Case hostile = MakeCase(pieces, false);
  const Case plain = MakeCase(pieces, true);
  const tonalign::report::OutputOptions options{48000.0};

  const std::string summary =
      Capture([&](std::FILE* f) { tonalign::report::WriteSummary(f, hostile, options); });
  CheckText(summary, false);
  const std::string plainSummary =
      Capture([&](std::FILE* f) { tonalign::report::WriteSummary(f, plain, options); });
  if (Lines(summary) != Lines(plainSummary)) std::abort();

  const std::string json = Capture([&](std::FILE* f) {
    tonalign::report::JsonWriter writer(f, true, options);
    writer.Add(hostile);
    writer.Add(plain);
    writer.Finish();
  });
  const nlohmann::json parsed = nlohmann::json::parse(json);  // throws, and aborts, if not JSON
  if (parsed.size() != 2) std::abort();

  for (const bool html : {false, true}) {
    auto write = [&](const Case& c) {
      return Capture([&](std::FILE* f) {
        if (html) {
          tonalign::report::HtmlWriter writer(f, c.Name, options);
          writer.Add(c);
          writer.Finish();
        } else {
          tonalign::report::JunitWriter writer(f);
          writer.Add(c);
          if (!writer.Finish()) std::abort();
        }
      });
    };
    const std::string markup = write(hostile);
    CheckText(markup, true);
    CheckSameMarkup(markup, write(plain));
  }

  const std::string watchPage = WatchPageText(pieces, false);
  CheckText(watchPage, true);
  CheckSameMarkup(watchPage, WatchPageText(pieces, true));
  return 0;
}
