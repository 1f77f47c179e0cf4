#pragma once
// The onboarding controls' rules without a display: the progress bar and
// what a tap on the main button does.
#include <array>
#include <string>

#include "lib/theme/logic/tokens.hpp"

namespace quarn {

inline constexpr int kOnboardingStages = 4;

// "Setup stage " + (stage + 1) + " of 4".
std::string onboardingStageLabel(int stage);
// Segment i is filled for i <= stage (stage clamped to 0..3).
std::array<bool, kOnboardingStages> onboardingSegments(int stage);

// The eyebrow's colour: ink on the dark set, a fixed deep teal on the light set.
Color onboardingEyebrowColor(const QuarnTokens& t);

enum class OnboardingTap { press, blocked, nothing };
// Busy: nothing. Without a press action: the blocked-tap action (when any).
OnboardingTap onboardingButtonTap(bool hasPress, bool hasBlocked, bool busy);

} // namespace quarn
