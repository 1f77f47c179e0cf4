/*
 * Gives the stage label, bar segments, eyebrow colour and tap result of the onboarding controls,
 * each from its arguments alone.
 */
#include "lib/widgets/logic/onboarding.hpp"

#include <algorithm>

namespace quarn {

std::string onboardingStageLabel(int stage) {
  // Clamped before the shift to counting from 1: -1 reads as stage 1 and 9 as stage 4.
  return "Setup stage " + std::to_string(std::clamp(stage, 0, kOnboardingStages - 1) + 1) + " of " +
         std::to_string(kOnboardingStages);
}

std::array<bool, kOnboardingStages> onboardingSegments(int stage) {
  const int s = std::clamp(stage, 0, kOnboardingStages - 1);
  std::array<bool, kOnboardingStages> out{};
  // Stage 1 fills segments 0 and 1.
  for (int i = 0; i < kOnboardingStages; ++i) out[static_cast<std::size_t>(i)] = i <= s;
  return out;
}

Color onboardingEyebrowColor(const QuarnTokens& t) { return t.isDark() ? t.ink : Color(0xFF0A5768); }

OnboardingTap onboardingButtonTap(bool hasPress, bool hasBlocked, bool busy) {
  // Checked first, so a busy button also ignores the blocked action.
  if (busy) return OnboardingTap::nothing;
  if (hasPress) return OnboardingTap::press;
  return hasBlocked ? OnboardingTap::blocked : OnboardingTap::nothing;
}

} // namespace quarn
