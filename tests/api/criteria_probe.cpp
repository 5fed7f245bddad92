// The C++ front end of the criteria table (tests/api/test_criteria_everywhere.py):
// criteria_probe E G T S [K:E,G,T,S]... compares a clean tone with itself
// through <tonalign/tonalign.h> and prints "refused: REASON" (status 2) or
// the verdict (status 0, 1 or 2).
#include <tonalign/tonalign.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) return 3;
  tonalign::Criteria criteria{static_cast<std::int32_t>(std::atoll(argv[1])),
                              std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr),
                              static_cast<std::int32_t>(std::atoll(argv[4])), 0};
  tonalign::CompareOptions options;
  for (int i = 5; i < argc; ++i) {
    tonalign::ChannelCriteria c;
    long long e = 0, s = 0;
    double g = 0, t = 0;
    if (std::sscanf(argv[i], "%d:%lld,%lf,%lf,%lld", &c.Channel, &e, &g, &t, &s) != 5) return 3;
    c.Given = {static_cast<std::int32_t>(e), g, t, static_cast<std::int32_t>(s), 0};
    options.PerChannel.push_back(c);
  }
  tonalign::ToneSpec spec;
  spec.Samples = 4800;
  const auto tone = tonalign::Tone16(spec);
  try {
    const auto r = tonalign::CompareSamples(tone, tone, criteria, options);
    std::printf("%s: %s\n", tonalign::VerdictName(r.Outcome), r.Reason.c_str());
    return tonalign::ExitStatus(r.Outcome);
  } catch (const tonalign::InvalidArgument& e) {
    std::printf("refused: %s\n", e.what());
    return 2;
  }
}
