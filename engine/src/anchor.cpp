// Filled by the engine layer.
namespace quarn::engine { void anchor() {} }
