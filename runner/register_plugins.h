#pragma once
// Registers the seven platform plug-ins with a registry, in a fixed order.
#include "quarn_engine/plugin_registry.hpp"

void register_plugins(quarn::engine::PluginRegistry* registry);
