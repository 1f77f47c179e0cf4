#pragma once
// What assistive technology reads of a Micron page: a block's plain text,
// a link's name, and the label a person sees beside a form field. Page text
// is remote: everything here is plain text, bounded by the page itself.
#include <cstddef>
#include <string>

#include "lib/pages/logic/micron_document.hpp"

namespace quarn {

// The text of a row of runs as read aloud: links read as their text, form
// fields (which are controls of their own) leave nothing.
std::string micronRunsText(MicronRuns runs);
// A table cell, a heading or a paragraph with nothing but fields reads as
// nothing; a divider never reads its characters.
std::string micronBlockText(const MicronBlock& block);

// The name a link is read by: its text, or where it goes when it shows none.
std::string micronLinkName(const MicronInline& run);

// The label a person sees for the field of run `at`: for a text field the
// words before it ("Name:" names it "Name"), for a box or a radio choice
// the words after it (" Agree"), the other side when that one is empty, and
// the field's own name and value when the line shows no words at all.
std::string micronFieldLabel(MicronRuns runs, std::size_t at);
// The same for a field wherever it stands in a block (a line or a table cell).
std::string micronFieldLabelIn(const MicronBlock& block, const MicronField& field);

} // namespace quarn
