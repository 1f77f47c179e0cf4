/*
 * Exposes a drawn page to ATK as objects made on demand: the page object asks its MicronAccess for
 * a block, makeBlock builds it with its links, boxes and cells, and blocks_ keeps it until
 * release(). ATK calls arrive through the tables filled near the end, find their Node, and read
 * geometry and state from the view at that moment. In the other direction, blocksChanged,
 * focusChanged and statesChanged turn changes into ATK signals. A reader may hold an object longer
 * than MicronAccess does, so release() clears the Node's owner and callbacks that need the page
 * test it first.
 */
#include "lib/pages/micron_access.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/pages/logic/micron_access.hpp"
#include "lib/pages/micron_view.hpp"
#include "lib/theme/accessible.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"

// The page: the surface's own container object, whose children are the
// shown blocks rather than the widgets it holds (its text fields are
// children of the blocks they stand in).
extern "C" {
typedef struct {
  // GObject requires the parent instance to be the first member, here and in the structs below,
  // because the casts between types rely on a shared start.
  GtkContainerAccessible parent;
} QuarnMicronPage;
typedef struct {
  GtkContainerAccessibleClass parent_class;
} QuarnMicronPageClass;

// A block, a table cell, or a thing a person acts on.
typedef struct {
  AtkObject parent;
  // A quarn::Node, opaque here because that type is declared later. The object owns it: newNode
  // stores it and finalizeNode deletes it.
  gpointer node;
} QuarnMicronNode;
typedef struct {
  AtkObjectClass parent_class;
} QuarnMicronNodeClass;

// A table block: a node that also answers as a table of its cells.
typedef struct {
  // Starts with the whole node struct, so nodeOf() and the node callbacks work on a table object
  // unchanged.
  QuarnMicronNode parent;
} QuarnMicronTable;
typedef struct {
  QuarnMicronNodeClass parent_class;
} QuarnMicronTableClass;
}

namespace {
// Declared ahead because the type macros below name these functions at global scope, while their
// bodies need the callbacks defined further down.
void nodeComponentInit(AtkComponentIface* iface);
void nodeTextInit(AtkTextIface* iface);
void nodeActionInit(AtkActionIface* iface);
void tableInit(AtkTableIface* iface);
} // namespace

G_DEFINE_TYPE(QuarnMicronPage, quarn_micron_page, GTK_TYPE_CONTAINER_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(QuarnMicronNode, quarn_micron_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, nodeComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, nodeTextInit)
                                G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, nodeActionInit))
G_DEFINE_TYPE_WITH_CODE(QuarnMicronTable, quarn_micron_table, quarn_micron_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, tableInit))

namespace quarn {
namespace {

// A child of a node: a node of its own (held), or a text field of the page,
// whose widget's object is handed out as it is now.
struct Child {
  // Just one of the two pointers is set. Code that walks the children must test node first, since
  // a text field has no Node of its own.
  AtkObject* node = nullptr;
  const MicronField* field = nullptr;
};

// What one accessible object knows. Name, text and description are copied when the object is made
// and outlast the page; geometry, focus and checked state are asked of the view each time, which
// is possible only while owner is set.
struct Node {
  MicronAccess* owner = nullptr; // none once let go
  AtkRole role = ATK_ROLE_PARAGRAPH;
  int block = -1;
  int index = 0; // in its parent (a block's is where it stands among the shown ones)
  bool topLevel = false;
  std::optional<MicronItem> item;
  std::string name, text, description;
  int level = 0;
  int row = -1, column = -1; // a cell's
  int rows = 0, columns = 0; // a table's
  std::vector<Child> children;
  // The values last announced to listeners, not the current ones. statesChanged compares against
  // them so that it signals real changes only.
  bool reportedChecked = false, reportedExpanded = false;
};

// The key under which a page object carries a plain pointer to its MicronAccess. No destroy
// function is attached, so the destructor has to clear the pointer itself.
GQuark accessQuark() {
  static const GQuark q = g_quark_from_static_string("quarn-micron-access");
  return q;
}

MicronAccess* accessOfPage(AtkObject* page) {
  return static_cast<MicronAccess*>(g_object_get_qdata(G_OBJECT(page), accessQuark()));
}

// Can be null between g_object_new and newNode's assignment, so callbacks that ATK may reach early
// test the result.
Node* nodeOf(gconstpointer object) { return static_cast<Node*>(reinterpret_cast<const QuarnMicronNode*>(object)->node); }
// The node while its page lives.
Node* live(gconstpointer object) {
  Node* n = nodeOf(object);
  return n && n->owner ? n : nullptr;
}

// ---- making nodes

AtkObject* newNode(GType type, Node* n, AtkObject* parent) {
  auto* object = ATK_OBJECT(g_object_new(type, nullptr));
  // Ownership of n passes to the object here; finalizeNode deletes it.
  reinterpret_cast<QuarnMicronNode*>(object)->node = n;
  atk_object_initialize(object, nullptr);
  // An AtkObject holds a reference on its parent, while the parent's Node holds its children. That
  // cycle doesn't end by itself: release() breaks it by letting go of the children.
  atk_object_set_parent(object, parent);
  return object;
}

// The links, boxes, radio choices and text fields of a row of runs.
void addItems(MicronAccess& owner, AtkObject* parent, Node& into, int block, MicronRuns runs) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const MicronInline& run = runs[i];
    // A text field already has a widget with an accessible object, so only its place among the
    // children is recorded. nodeChild looks the widget up when asked.
    if (run.field && (run.field->kind == MicronFieldKind::text || run.field->kind == MicronFieldKind::masked)) {
      into.children.push_back({nullptr, run.field});
      continue;
    }
    // Plain words get no object of their own; they are read through the text of the block or cell.
    if (!run.link && !run.field) continue;
    auto* n = new Node;
    n->owner = &owner;
    n->block = block;
    // Taken before the push, so it equals the position in children. Text fields use up a position
    // too: a link, a text field and a box get 0, 1 and 2, matching what nodeChild expects.
    n->index = static_cast<int>(into.children.size());
    if (run.field) {
      n->role = run.field->kind == MicronFieldKind::radio ? ATK_ROLE_RADIO_BUTTON : ATK_ROLE_CHECK_BOX;
      n->name = micronFieldLabel(runs, i);
      // Items compare their run by address, so this must point at the document's own run for
      // itemObject and isFocused to match it with an item from the view.
      n->item = MicronItem{block, MicronHotKind::check, &run};
      n->reportedChecked = owner.view().state().isChecked(run.field->id);
    } else {
      n->role = ATK_ROLE_LINK;
      n->name = micronLinkName(run);
      n->description = std::string(run.link->target);
      n->item = MicronItem{block, MicronHotKind::link, &run};
    }
    n->text = n->name;
    into.children.push_back({newNode(quarn_micron_node_get_type(), n, parent), nullptr});
  }
}

AtkObject* makeBlock(MicronAccess& owner, int block, int index) {
  // at() throws on a block number outside the document instead of reading past the end.
  const MicronBlock& b = owner.view().state().document().blocks.at(static_cast<std::size_t>(block));
  auto* n = new Node;
  n->owner = &owner;
  n->block = block;
  n->index = index;
  n->topLevel = true;
  n->text = micronBlockText(b);
  n->name = n->text;
  GType type = quarn_micron_node_get_type();
  switch (b.kind) {
  case MicronBlockKind::heading:
    n->role = ATK_ROLE_HEADING;
    // Keeps the announced level within 1 to 6: a depth of 0 becomes 1 and a depth of 9 becomes 6.
    n->level = std::clamp(b.depth, 1, 6);
    break;
  case MicronBlockKind::divider: n->role = ATK_ROLE_SEPARATOR; break;
  case MicronBlockKind::partial:
    n->role = ATK_ROLE_PUSH_BUTTON;
    n->item = MicronItem{block, MicronHotKind::partial, nullptr};
    break;
  case MicronBlockKind::table:
    n->role = ATK_ROLE_TABLE;
    n->rows = static_cast<int>(b.rows.size());
    n->columns = static_cast<int>(micronTableColumns(b));
    type = quarn_micron_table_get_type();
    break;
  default: n->role = ATK_ROLE_PARAGRAPH;
  }
  // Stands outside the switch because folding is tested apart from the kind of block. The press
  // item belongs to the block itself, not to a child.
  if (b.fold) {
    n->item = MicronItem{block, MicronHotKind::fold, nullptr};
    n->reportedExpanded = !owner.view().state().isCollapsed(block);
  }
  AtkObject* object = newNode(type, n, owner.pageObject());
  if (b.kind == MicronBlockKind::table) {
    // Cells are made row by row, so a cell's position in children is r * columns + c.
    // tableIndexAt, tableRowOf and tableColumnOf depend on this order.
    for (int r = 0; r < n->rows; ++r) {
      for (int c = 0; c < n->columns; ++c) {
        auto* cell = new Node;
        cell->owner = &owner;
        cell->role = ATK_ROLE_TABLE_CELL;
        cell->block = block;
        cell->index = r * n->columns + c;
        cell->row = r;
        cell->column = c;
        AtkObject* cellObject = newNode(quarn_micron_node_get_type(), cell, object);
        // Rows may be shorter than the widest one. The missing cells still get an empty object;
        // leaving them out would shift the index of every later cell.
        if (static_cast<std::size_t>(c) < b.rows[static_cast<std::size_t>(r)].size()) {
          const MicronCell& runs = b.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
          cell->text = trimWhiteSpace(micronRunsText(runs));
          cell->name = cell->text;
          addItems(owner, cellObject, *cell, block, runs);
        }
        n->children.push_back({cellObject, nullptr});
      }
    }
  } else if (b.kind != MicronBlockKind::divider && b.kind != MicronBlockKind::partial) {
    addItems(owner, object, *n, block, b.inlines);
  }
  return object;
}

// Lets go of a node and what it holds: it answers as a dead object to
// whoever still holds it.
void release(AtkObject* object) {
  // Works from the leaves up: children go first, which also drops their references on this object.
  // Owner is cleared before the signal, so a listener that asks for states in reply already finds
  // the object defunct.
  if (Node* n = nodeOf(object)) {
    for (Child& c : n->children)
      if (c.node) release(c.node);
    n->owner = nullptr;
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
  }
  // Gives up the reference that newNode created. The Node is deleted now, or later when the last
  // outside holder lets go.
  g_object_unref(object);
}

// ---- where things are

// The page's content coordinates of the node's area.
std::optional<Gdk::Rectangle> contentRect(Node& n) {
  MicronView& view = n.owner->view();
  // A folding heading and a partial carry an item but are whole blocks, so they skip this branch
  // and use the block's area. Links, boxes and radio choices have an area of their own inside the
  // block.
  if (n.item && n.role != ATK_ROLE_HEADING && n.role != ATK_ROLE_PUSH_BUTTON) return view.itemRect(*n.item);
  if (n.row >= 0) return view.cellRect(n.block, n.row, n.column);
  return view.blockRect(n.block);
}

// Starts from G_MININT and -1, which stay in place when the node is dead, has no area yet or isn't
// mapped; containsPoint tests for that value.
void extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  *x = *y = G_MININT;
  *width = *height = -1;
  Node* n = live(component);
  if (!n) return;
  MicronView& view = n->owner->view();
  const auto rect = contentRect(*n);
  auto bin = view.surface().get_bin_window();
  if (!rect || !bin || !view.surface().get_mapped()) return;
  int ox = 0, oy = 0;
  bin->get_origin(ox, oy);
  // The surface's bin window moves as the page scrolls, so adding its origin already accounts for
  // scrolling. With the origin at (100, -300), a rectangle at (10, 500) lies at (110, 200) on the
  // screen.
  int sx = ox + rect->get_x(), sy = oy + rect->get_y();
  if (coords == ATK_XY_WINDOW) {
    // Window coordinates are the screen ones less the toplevel's origin: (110, 200) in a window at
    // (60, 40) gives (50, 160).
    if (auto top = view.surface().get_toplevel()->get_window()) {
      int tx = 0, ty = 0;
      top->get_origin(tx, ty);
      sx -= tx;
      sy -= ty;
    }
  } else if (coords == ATK_XY_PARENT) {
    gint px = 0, py = 0, pw = 0, ph = 0;
    if (AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component)); parent && ATK_IS_COMPONENT(parent)) {
      // The parent is asked in screen coordinates, the same base as sx and sy. Asking it with
      // ATK_XY_PARENT would climb on to its own parent and give a different base.
      atk_component_get_extents(ATK_COMPONENT(parent), &px, &py, &pw, &ph, ATK_XY_SCREEN);
      sx -= px;
      sy -= py;
    }
  }
  *x = sx;
  *y = sy;
  *width = rect->get_width();
  *height = rect->get_height();
}

// In the part of the page the view shows now.
bool onScreen(Node& n) {
  MicronView& view = n.owner->view();
  if (!view.surface().get_mapped()) return false;
  const auto rect = contentRect(n);
  if (!rect) return false;
  auto v = view.surface().get_vadjustment();
  auto h = view.surface().get_hadjustment();
  // Any overlap counts, but touching an edge doesn't. With the view scrolled to 200, a block from
  // 180 to 200 is out and one from 190 to 210 is in.
  return rect->get_y() + rect->get_height() > v->get_value() && rect->get_y() < v->get_value() + v->get_page_size() &&
         rect->get_x() + rect->get_width() > h->get_value() && rect->get_x() < h->get_value() + h->get_page_size();
}

// ---- the node's object

const gchar* nodeName(AtkObject* object) {
  // A name set on the object from outside goes before the node's own. The returned string belongs
  // to the object, so callers must not free it; nodeDescription follows the same rule.
  if (object->name) return object->name;
  Node* n = nodeOf(object);
  return n && !n->name.empty() ? n->name.c_str() : nullptr;
}

const gchar* nodeDescription(AtkObject* object) {
  if (object->description) return object->description;
  Node* n = nodeOf(object);
  return n && !n->description.empty() ? n->description.c_str() : nullptr;
}

AtkRole nodeRole(AtkObject* object) {
  Node* n = nodeOf(object);
  return n ? n->role : ATK_ROLE_INVALID;
}

gint nodeIndex(AtkObject* object) {
  Node* n = nodeOf(object);
  if (!n) return -1;
  // Folding shifts the blocks that follow, so a block's place is looked up afresh instead of
  // trusting the stored index. With blocks 0, 1 and 4 shown, block 4 answers 2; after 1 is hidden
  // too, it answers 1. A hidden block answers -1.
  if (n->topLevel) {
    if (!n->owner) return -1;
    const auto& shown = n->owner->view().shownBlocks();
    const auto at = std::find(shown.begin(), shown.end(), n->block);
    return at == shown.end() ? -1 : static_cast<gint>(at - shown.begin());
  }
  // Inside a block the children are fixed once made, so the stored index stays right.
  return n->index;
}

gint nodeChildCount(AtkObject* object) {
  Node* n = live(object);
  return n ? static_cast<gint>(n->children.size()) : 0;
}

AtkObject* nodeChild(AtkObject* object, gint index) {
  Node* n = live(object);
  if (!n || index < 0 || index >= static_cast<gint>(n->children.size())) return nullptr;
  const Child& c = n->children[static_cast<std::size_t>(index)];
  // ATK's ref_child hands the caller a reference of its own. The one in children must remain, or
  // the caller's unref would destroy an object still listed here.
  if (c.node) return ATK_OBJECT(g_object_ref(c.node));
  // The view may have no widget for the field at this moment; the child is then null although
  // nodeChildCount counts it.
  Gtk::Widget* field = n->owner->view().fieldEditable(n->block, *c.field);
  if (!field) return nullptr;
  AtkObject* accessible = gtk_widget_get_accessible(field->gobj());
  // The field's widget stands in the page's surface; it answers to the
  // block it is read in.
  if (atk_object_get_parent(accessible) != object) atk_object_set_parent(accessible, object);
  return ATK_OBJECT(g_object_ref(accessible));
}

// Builds a new set on each call, which the caller owns. Nothing is cached, so the answer follows
// the view's scrolling, focus and checked state.
AtkStateSet* nodeStates(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  Node* n = live(object);
  if (!n) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  MicronView& view = n->owner->view();
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (onScreen(*n)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  // A fold can be worked even when the view isn't interactive; other items can't. doAction applies
  // the same rule, so the two have to change together.
  const bool acts = n->item && (n->item->kind == MicronHotKind::fold || view.interactive());
  // Plain paragraphs and cells have nothing to press and count as enabled. Only an item that can't
  // act now loses the two states.
  if (!n->item || acts) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (n->item) {
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (n->owner->isFocused(*n->item)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (n->item->kind == MicronHotKind::check) {
      atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
      if (view.state().isChecked(n->item->run->field->id)) atk_state_set_add_state(set, ATK_STATE_CHECKED);
    }
    if (n->item->kind == MicronHotKind::fold) {
      atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
      if (!view.state().isCollapsed(n->block)) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
    }
  }
  if (n->role == ATK_ROLE_PARAGRAPH || n->role == ATK_ROLE_HEADING || n->role == ATK_ROLE_TABLE_CELL)
    atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
  return set;
}

AtkAttributeSet* nodeAttributes(AtkObject* object) {
  Node* n = nodeOf(object);
  if (!n || n->role != ATK_ROLE_HEADING) return nullptr;
  // The list and its strings pass to the caller, who frees them with GLib's functions; that is why
  // g_malloc and g_strdup are used instead of new.
  auto* level = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  level->name = g_strdup("level");
  level->value = g_strdup(std::to_string(n->level).c_str());
  return g_slist_append(nullptr, level);
}

// ---- component

gboolean containsPoint(AtkComponent* component, gint x, gint y, AtkCoordType coords) {
  gint ex = 0, ey = 0, w = 0, h = 0;
  extents(component, &ex, &ey, &w, &h, coords);
  // The right and bottom edges are outside: with ex 10 and w 5, x may be 10 to 14. The first test
  // rejects nodes without a position.
  return ex != G_MININT && x >= ex && y >= ey && x < ex + w && y < ey + h;
}

gboolean grabFocus(AtkComponent* component) {
  Node* n = live(component);
  if (!n || !n->item) return FALSE;
  n->owner->view().focusItem(*n->item);
  return TRUE;
}

// ---- text: a block's words as one line of plain text

gint characterCount(AtkText* text) {
  // Counts characters, not bytes, as ATK offsets do: "né" has 2 characters in 3 bytes. Uses nodeOf
  // because the text is the node's own copy and outlasts the page.
  Node* n = nodeOf(text);
  return n ? static_cast<gint>(g_utf8_strlen(n->text.c_str(), -1)) : 0;
}

gchar* textRange(AtkText* text, gint start, gint end) {
  Node* n = nodeOf(text);
  if (!n) return g_strdup("");
  const gint count = characterCount(text);
  // A negative end means the end of the text. For 5 characters, 3 to 9 becomes 3 to 5, and 7 to 4
  // becomes 4 to 4, an empty string. g_utf8_substring needs this ordering, since it is given
  // offsets within the text.
  if (end < 0 || end > count) end = count;
  start = std::clamp(start, 0, end);
  return g_utf8_substring(n->text.c_str(), start, end);
}

gunichar characterAt(AtkText* text, gint offset) {
  Node* n = nodeOf(text);
  if (!n || offset < 0 || offset >= characterCount(text)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(n->text.c_str(), offset));
}

gchar* stringAt(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  const gint count = characterCount(text);
  // Only single characters are told apart; other granularities return the whole text with its
  // bounds, 0 and count.
  if (granularity == ATK_TEXT_GRANULARITY_CHAR && offset >= 0 && offset < count) {
    *start = offset;
    *end = offset + 1;
  } else {
    *start = 0;
    *end = count;
  }
  return textRange(text, *start, *end);
}

gchar* textAt(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  // Maps the older boundary request onto the granularity one, so both give the same answer.
  return stringAt(text, offset,
                  boundary == ATK_TEXT_BOUNDARY_CHAR ? ATK_TEXT_GRANULARITY_CHAR : ATK_TEXT_GRANULARITY_PARAGRAPH, start,
                  end);
}

// The text is read-only and has no caret, which ATK expresses as -1.
gint caretOffset(AtkText*) { return -1; }

// ---- action: the press a person makes on it

gint actionCount(AtkAction* action) {
  Node* n = live(action);
  return n && n->item ? 1 : 0;
}

gboolean doAction(AtkAction* action, gint index) {
  Node* n = live(action);
  if (!n || !n->item || index != 0) return FALSE;
  MicronView& view = n->owner->view();
  if (n->item->kind != MicronHotKind::fold && !view.interactive()) return FALSE;
  // Copied because the press can end in release() for this node; the lambda then depends on
  // nothing the node holds.
  const MicronItem item = *n->item;
  // Following a link may replace the page and with it this object's owner.
  g_object_ref(action);
  guarded("page item press", [&view, item] { view.activateItem(item); });
  g_object_unref(action);
  return TRUE;
}

const gchar* actionName(AtkAction* action, gint index) {
  // Uses nodeOf, since the names are string constants that need no page. After release the name is
  // still given, while actionCount reports 0.
  Node* n = nodeOf(action);
  if (!n || !n->item || index != 0) return nullptr;
  return n->item->kind == MicronHotKind::link ? "jump" : n->item->kind == MicronHotKind::fold ? "toggle" : "click";
}

// ---- table

gint tableRows(AtkTable* table) {
  Node* n = live(table);
  return n ? n->rows : 0;
}
gint tableColumns(AtkTable* table) {
  Node* n = live(table);
  return n ? n->columns : 0;
}
gint tableIndexAt(AtkTable* table, gint row, gint column) {
  Node* n = live(table);
  if (!n || row < 0 || column < 0 || row >= n->rows || column >= n->columns) return -1;
  // Row by row, as makeBlock stored the cells: in a table of 3 columns, row 2 and column 1 give 7,
  // and 7 / 3 = 2 and 7 % 3 = 1 lead back.
  return row * n->columns + column;
}
AtkObject* tableCell(AtkTable* table, gint row, gint column) {
  const gint index = tableIndexAt(table, row, column);
  return index < 0 ? nullptr : nodeChild(ATK_OBJECT(table), index);
}
gint tableRowOf(AtkTable* table, gint index) {
  Node* n = live(table);
  // The test on columns keeps an empty table from dividing by zero.
  return n && n->columns > 0 && index >= 0 ? index / n->columns : -1;
}
gint tableColumnOf(AtkTable* table, gint index) {
  Node* n = live(table);
  return n && n->columns > 0 && index >= 0 ? index % n->columns : -1;
}

// ---- the page

gint pageChildCount(AtkObject* object) {
  // Without a MicronAccess behind it, after the destructor has cleared the pointer, the page
  // answers as an empty one.
  MicronAccess* access = accessOfPage(object);
  return access ? static_cast<gint>(access->view().shownBlocks().size()) : 0;
}

AtkObject* pageChild(AtkObject* object, gint index) {
  MicronAccess* access = accessOfPage(object);
  if (!access) return nullptr;
  const auto& shown = access->view().shownBlocks();
  if (index < 0 || index >= static_cast<gint>(shown.size())) return nullptr;
  // Makes the block's objects on first request. blockObject returns a borrowed pointer, so the
  // reference for the caller is added here.
  return ATK_OBJECT(g_object_ref(access->blockObject(shown[static_cast<std::size_t>(index)], index)));
}

AtkStateSet* pageStates(AtkObject* object) {
  // Adds to the parent class's set, so the states of the surface widget itself are kept.
  AtkStateSet* set = ATK_OBJECT_CLASS(quarn_micron_page_parent_class)->ref_state_set(object);
  if (set) atk_state_set_add_state(set, ATK_STATE_MANAGES_DESCENDANTS);
  return set;
}

AtkRole pageRole(AtkObject*) { return ATK_ROLE_DOCUMENT_FRAME; }

void finalizeNode(GObject* object) {
  // Children aren't released here, as Node keeps bare pointers to them; release() must have
  // dropped those references before.
  delete nodeOf(object);
  reinterpret_cast<QuarnMicronNode*>(object)->node = nullptr;
  // Must come last: the parent's finalize ends with the instance memory being freed.
  G_OBJECT_CLASS(quarn_micron_node_parent_class)->finalize(object);
}

} // namespace
} // namespace quarn

namespace {
void nodeComponentInit(AtkComponentIface* iface) {
  iface->get_extents = quarn::extents;
  iface->contains = quarn::containsPoint;
  iface->grab_focus = quarn::grabFocus;
}
void nodeTextInit(AtkTextIface* iface) {
  iface->get_text = quarn::textRange;
  iface->get_character_count = quarn::characterCount;
  iface->get_character_at_offset = quarn::characterAt;
  iface->get_string_at_offset = quarn::stringAt;
  iface->get_text_at_offset = quarn::textAt;
  iface->get_caret_offset = quarn::caretOffset;
}
void nodeActionInit(AtkActionIface* iface) {
  iface->do_action = quarn::doAction;
  iface->get_n_actions = quarn::actionCount;
  iface->get_name = quarn::actionName;
  iface->get_localized_name = quarn::actionName;
}
void tableInit(AtkTableIface* iface) {
  iface->ref_at = quarn::tableCell;
  iface->get_index_at = quarn::tableIndexAt;
  iface->get_row_at_index = quarn::tableRowOf;
  iface->get_column_at_index = quarn::tableColumnOf;
  iface->get_n_rows = quarn::tableRows;
  iface->get_n_columns = quarn::tableColumns;
}
} // namespace

static void quarn_micron_page_class_init(QuarnMicronPageClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  // Replaces the container's own child functions, which would list the surface's widgets instead
  // of the shown blocks.
  atk->get_n_children = quarn::pageChildCount;
  atk->ref_child = quarn::pageChild;
  atk->ref_state_set = quarn::pageStates;
  atk->get_role = quarn::pageRole;
}
static void quarn_micron_page_init(QuarnMicronPage*) {}

static void quarn_micron_node_class_init(QuarnMicronNodeClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quarn::finalizeNode;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = quarn::nodeName;
  atk->get_description = quarn::nodeDescription;
  atk->get_role = quarn::nodeRole;
  atk->get_index_in_parent = quarn::nodeIndex;
  atk->get_n_children = quarn::nodeChildCount;
  atk->ref_child = quarn::nodeChild;
  atk->ref_state_set = quarn::nodeStates;
  atk->get_attributes = quarn::nodeAttributes;
}
static void quarn_micron_node_init(QuarnMicronNode* self) { self->node = nullptr; }
static void quarn_micron_table_class_init(QuarnMicronTableClass*) {}
static void quarn_micron_table_init(QuarnMicronTable*) {}

namespace quarn {

MicronAccess::~MicronAccess() {
  if (page_) {
    // The page object can outlive this one. Clearing the pointer makes its callbacks answer as
    // empty, and removing the weak pointer keeps GLib from later writing into a page_ that no
    // longer exists.
    g_object_set_qdata(G_OBJECT(page_), accessQuark(), nullptr);
    g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  }
  for (auto& [block, object] : blocks_) release(object);
}

AtkObject* MicronAccess::page(GtkWidget* surface) {
  if (!page_) {
    page_ = ownedAccessible(surface, quarn_micron_page_get_type());
    g_object_set_qdata(G_OBJECT(page_), accessQuark(), this);
    // Sets page_ to null when the object dies, so the next call makes a new one instead of
    // returning a dangling pointer.
    g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
  }
  return page_;
}

AtkObject* MicronAccess::blockObject(int block, int indexInPage) {
  auto it = blocks_.find(block);
  // One object per block for as long as it is held, so a reader that asks twice gets the same one.
  // The caller borrows it; the reference stays with blocks_.
  if (it == blocks_.end()) it = blocks_.emplace(block, makeBlock(*this, block, indexInPage)).first;
  return it->second;
}

void MicronAccess::blocksChanged(bool newPage) {
  const auto& shown = view_.shownBlocks();
  // For a new page the set is empty and every object goes. Block numbers start over there, so an
  // old object could otherwise pass for the new block with the same number.
  const std::set<int> still = newPage ? std::set<int>() : std::set<int>(shown.begin(), shown.end());
  bool removed = false;
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    if (still.contains(it->first)) {
      ++it;
      continue;
    }
    AtkObject* object = it->second;
    const int block = it->first;
    // Taken out of the map before any signal, so a listener's query can't meet an entry that is on
    // its way out.
    it = blocks_.erase(it);
    // focusedObject_ holds no reference and has to be cleared before release(). Comparing block
    // numbers also covers a focused link or box inside the block, not just the block itself.
    if (focusedObject_ && nodeOf(focusedObject_)->block == block) {
      focusedObject_ = nullptr;
      focused_.reset();
    }
    // Sent while the object is still whole, so a listener can look at what is being removed.
    if (page_) g_signal_emit_by_name(page_, "children-changed::remove", -1, object);
    release(object);
    removed = true;
  }
  // Focus may be recorded without an object, when no reader has asked for the page, so the loop
  // above can't be relied on to clear it.
  if (newPage) {
    focusedObject_ = nullptr;
    focused_.reset();
  }
  if (page_ && (removed || newPage)) g_signal_emit_by_name(page_, "visible-data-changed");
}

AtkObject* MicronAccess::itemObject(const MicronItem& item) {
  const auto& shown = view_.shownBlocks();
  const auto at = std::find(shown.begin(), shown.end(), item.block);
  // An item in a hidden block has no object to find, and none is made for it.
  if (at == shown.end()) return nullptr;
  AtkObject* block = blockObject(item.block, static_cast<int>(at - shown.begin()));
  // Searches depth first, so items inside table cells are found as well. Text fields have no node
  // and are passed over.
  const std::function<AtkObject*(AtkObject*)> find = [&](AtkObject* object) -> AtkObject* {
    Node* n = nodeOf(object);
    if (n->item && *n->item == item) return object;
    for (const Child& c : n->children)
      if (c.node)
        if (AtkObject* found = find(c.node)) return found;
    return nullptr;
  };
  return find(block);
}

void MicronAccess::focusChanged(std::optional<MicronItem> item, bool keyboard) {
  if (item == focused_ && keyboard == keyboard_) return;
  // Recorded before the signals, because nodeStates asks isFocused and must already give the new
  // answer to a listener that queries in reply.
  focused_ = item;
  keyboard_ = keyboard;
  // The old object loses the state before the new one gains it. When the keyboard leaves the page,
  // this is the only signal sent.
  if (focusedObject_) atk_object_notify_state_change(focusedObject_, ATK_STATE_FOCUSED, FALSE);
  focusedObject_ = nullptr;
  // Nobody has asked for the page yet: nobody is listening.
  if (!page_ || !item || !keyboard) return;
  focusedObject_ = itemObject(*item);
  if (!focusedObject_) return;
  // The page manages its descendants, so the move is announced on the page with the new object as
  // argument, then on the object itself.
  g_signal_emit_by_name(page_, "active-descendant-changed", focusedObject_);
  atk_object_notify_state_change(focusedObject_, ATK_STATE_FOCUSED, TRUE);
}

// Walks only the objects already made; a block built later takes its reported values from the
// state at that time. When one radio choice replaces another, the old one reports FALSE and the
// new one TRUE.
void MicronAccess::statesChanged() {
  const MicronViewState& state = view_.state();
  const std::function<void(AtkObject*)> visit = [&](AtkObject* object) {
    Node* n = nodeOf(object);
    if (n->item && n->item->kind == MicronHotKind::check) {
      const bool checked = state.isChecked(n->item->run->field->id);
      if (checked != n->reportedChecked) atk_object_notify_state_change(object, ATK_STATE_CHECKED, checked);
      n->reportedChecked = checked;
    }
    if (n->item && n->item->kind == MicronHotKind::fold) {
      const bool expanded = !state.isCollapsed(n->block);
      if (expanded != n->reportedExpanded) atk_object_notify_state_change(object, ATK_STATE_EXPANDED, expanded);
      n->reportedExpanded = expanded;
    }
    for (const Child& c : n->children)
      if (c.node) visit(c.node);
  };
  for (auto& [block, object] : blocks_) visit(object);
}

} // namespace quarn
