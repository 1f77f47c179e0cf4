#pragma once
// The refreshes that follow one change of the store (the Chats screen, the
// open thread, the composer and what it has staged, the conversation list's
// rows) run in one turn of the main loop, in the order of their ranks,
// instead of a turn each. Every turn costs the loop's system calls (a poll
// and the display connection's two reads here), and a status change on
// screen waits for the last refresh.
#include <functional>

#include <glib.h>

#include "lib/utils/async.hpp"

namespace quarn {

// Before the toolkit's redraw, after its resize.
inline constexpr int kRefreshTurnPriority = G_PRIORITY_HIGH_IDLE + 15;

// The order within the turn: a screen before the views it holds.
enum class RefreshRank : int { screen = 0, thread = 1, composer = 2, staged = 3, list = 4 };

// Runs `run` in the next refresh turn unless `life` has ended by then.
// `job` names the work: work asked for again after it ran in this turn (by
// itself or by a later refresh) waits for the next turn, so two refreshes
// that ask for each other cannot hold the loop.
void queueRefresh(const void* job, RefreshRank rank, WeakLife life, std::function<void()> run);

} // namespace quarn
