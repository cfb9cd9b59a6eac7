// Checks that a rendered form can be read: every test that draws a window runs it on each page and
// mode it shows.
#pragma once
#include "platform/qt/FormView.h"

#include <string>
#include <vector>

namespace gw::qt {

// The problems of the form as the view draws it now, one line each naming the controls; empty when
// the form reads well. A window is no larger than the screen's available area, and every part of its
// form that it does not show can be scrolled to. For every visible control:
// - its caption or text fits its content rectangle, measured with the font metrics of its own font
//   (labels, buttons, check and radio boxes, radio group items, edits, combo boxes, group titles,
//   grid cells, status bar panels);
// - a combo box shows the text the form holds;
// - it lies inside its parent, and below the title of a group box (a control wholly outside its
//   parent, or one of no width or height, is not drawn at all and is not checked);
// - it overlaps no visible sibling, except the few pairs placed over each other on purpose (listed in
//   LayoutCheck.cpp).
std::vector<std::string> CheckLayout(const FormView& view);

// The problems joined into one text for a test's failure message.
std::string LayoutReport(const std::vector<std::string>& problems);

} // namespace gw::qt
