// Keeps the UI library non-empty until the first kit control lands.
namespace quarn::ui { void kitAnchor() {} }
