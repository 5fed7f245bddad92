// The check of criteria every front end runs (<tonalign/criteria.h>). Its
// own file, so that libtonalign builds it into its exported interface while
// the floors link the same code from this floor's archive.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "run/run_parameters.h"

namespace tonalign {
namespace {

std::optional<CriteriaFault> Fault(Criterion field, std::string reason, int channel = 0) {
  return CriteriaFault{field, channel, std::move(reason)};
}

}  // namespace

std::optional<CriteriaFault> CheckCriteria(const Criteria& c, CriteriaForm form) {
  if (form == CriteriaForm::Typed) {
    if (c.ErrorLimit < 0) return Fault(Criterion::ErrorLimit, "must not be negative");
    if (c.SkipSamples < 0) return Fault(Criterion::SkipSamples, "must not be negative");
    if (!std::isfinite(c.GainDb)) return Fault(Criterion::GainDb, "must be a finite number of dB");
    if (!std::isfinite(c.ToleranceDb)) {
      return Fault(Criterion::ToleranceDb, "must be a finite number of dB");
    }
  }
  // The values the run computes with, as it computes them: a factor that
  // overflows makes every difference pass (infinity is not above infinity,
  // and nothing is above a threshold that is not a number).
  const RunParameters p = MakeParameters({}, {}, c);
  if (!std::isfinite(p.GainLinear)) {
    return Fault(Criterion::GainDb, "is too large: its factor 10^(dB/20) is not a finite number");
  }
  if (!std::isfinite(p.ToleranceLinear)) {
    return Fault(Criterion::ToleranceDb,
                 "is too large: its factor 10^(dB/20) is not a finite number");
  }
  if (!std::isfinite(p.Threshold)) {
    return Fault(Criterion::ToleranceDb,
                 "is too large for the gain: the threshold it makes is not a finite number");
  }
  return std::nullopt;
}

std::optional<CriteriaFault> CheckChannelCriteria(std::span<const ChannelCriteria> perChannel) {
  for (std::size_t i = 0; i < perChannel.size(); ++i) {
    const ChannelCriteria& c = perChannel[i];
    if (c.Channel < 1 || c.Channel > kMostChannels) {
      return Fault(Criterion::Channel, "must be from 1 to " + std::to_string(kMostChannels),
                   c.Channel);
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (perChannel[k].Channel == c.Channel) {
        return Fault(Criterion::Channel, "has criteria twice", c.Channel);
      }
    }
    if (c.ReferenceStart && *c.ReferenceStart < 0) {
      return Fault(Criterion::ReferenceStart, "must not be negative", c.Channel);
    }
    if (auto fault = CheckCriteria(c.Given, CriteriaForm::Typed)) {
      fault->Channel = c.Channel;
      return fault;
    }
  }
  return std::nullopt;
}

std::string Describe(const CriteriaFault& fault) {
  static constexpr const char* kNames[] = {"ErrorLimit",  "GainDb",  "ToleranceDb",
                                           "SkipSamples", "Channel", "ReferenceStart"};
  const char* name = kNames[static_cast<int>(fault.Field)];
  if (fault.Field == Criterion::Channel) {
    return "channel " + std::to_string(fault.Channel) + " " + fault.Reason;
  }
  if (fault.Channel > 0) {
    return "channel " + std::to_string(fault.Channel) + "'s " + name + " " + fault.Reason;
  }
  return std::string(name) + " " + fault.Reason;
}

}  // namespace tonalign
