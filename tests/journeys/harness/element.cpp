// The query and element halves of the journey harness: what a journey asks
// for, and the accessible objects it gets back.
#include "tests/journeys/harness/journey.hpp"

#include <glib.h>

namespace quarn::journey {

// Puts a query into words for failure messages, and wraps the accessible objects that a search
// returns in handles. Each handle owns one reference, taken on construction or copy and dropped in
// the destructor, and holds no name, state or place: its getters ask the AT-SPI library at each
// call. Library strings pass through one helper that copies and frees them and turns null into an
// empty string, so a failed read of a name or id looks the same as an empty one.
std::string detail::takeString(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

using detail::takeString;

// ---------------------------------------------------------------- Query

std::string Query::describe() const {
  // Parts are joined by commas in a fixed order: idPrefix "resend_" with shows "Resend" reads: id
  // starting "resend_", showing "Resend".
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  if (!id.empty()) add("id \"" + id + "\"");
  if (!idPrefix.empty()) add("id starting \"" + idPrefix + "\"");
  if (!name.empty()) add("name \"" + name + "\"");
  if (!nameContains.empty()) add("name containing \"" + nameContains + "\"");
  if (!shows.empty()) add("showing \"" + shows + "\"");
  if (role) add("role " + takeString(atspi_role_get_name(*role)));
  if (state) {
    // The nick belongs to the enum class, so it is copied into the text before the class is
    // released. A state without an enum entry is given as its number.
    GEnumClass* states = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    const GEnumValue* value = g_enum_get_value(states, *state);
    add(std::string("state ") + (value ? value->value_nick : std::to_string(*state).c_str()));
    g_type_class_unref(states);
  }
  if (within) add("inside " + within->roleName() + (within->id().empty() ? "" : " #" + within->id()));
  if (!showingOnly) add("shown or not");
  return out.empty() ? "anything" : out;
}

// ---------------------------------------------------------------- Element

Element::Element(AtspiAccessible* object) : object_(ATSPI_ACCESSIBLE(g_object_ref(object))) {}
Element::Element(const Element& other) : Element(other.object_) {}
Element& Element::operator=(const Element& other) {
  if (this != &other) {
    g_object_ref(other.object_);
    g_object_unref(object_);
    object_ = other.object_;
  }
  return *this;
}
Element::~Element() { g_object_unref(object_); }

std::string Element::id() const { return takeString(atspi_accessible_get_accessible_id(object_, nullptr)); }
std::string Element::name() const { return takeString(atspi_accessible_get_name(object_, nullptr)); }
std::string Element::description() const { return takeString(atspi_accessible_get_description(object_, nullptr)); }
AtspiRole Element::role() const { return atspi_accessible_get_role(object_, nullptr); }
std::string Element::roleName() const { return takeString(atspi_accessible_get_role_name(object_, nullptr)); }

bool Element::has(AtspiStateType state) const {
  AtspiStateSet* states = atspi_accessible_get_state_set(object_);
  const bool on = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return on;
}

// Screen coordinates, passed on as the toolkit gives them: an object without a place can carry
// G_MININT, which callers must check before doing sums. Without a component interface the result
// is a default Rect.
Rect Element::extents() const {
  Rect r;
  AtspiComponent* component = atspi_accessible_get_component_iface(object_);
  if (!component) return r;
  if (AtspiRect* e = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
    r = {e->x, e->y, e->width, e->height};
    g_free(e);
  }
  g_object_unref(component);
  return r;
}

std::optional<Element> Element::parent() const {
  AtspiAccessible* up = atspi_accessible_get_parent(object_, nullptr);
  if (!up) return std::nullopt;
  // The handle takes its own reference, so the one the library returned is released here.
  Element e(up);
  g_object_unref(up);
  return e;
}

// The search starts at the element itself, so callers that want only ancestors start from
// parent(). The application object is still tested, but nothing above it.
std::optional<Element> Element::closest(const std::function<bool(const Element&)>& match) const {
  for (std::optional<Element> at = *this; at; at = at->parent()) {
    if (match(*at)) return at;
    if (at->role() == ATSPI_ROLE_APPLICATION) break;
  }
  return std::nullopt;
}

// The name stands in only when there is no text interface; an emptied field gives an empty string,
// not its name.
std::string Element::text() const {
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (!text) return name();
  std::string out = takeString(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  return out;
}

} // namespace quarn::journey
