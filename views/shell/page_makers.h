#pragma once

#include <QWidget>

#include "app/model/tessel_section.h"
#include "views/kit/view_context.h"

namespace tessel::views {

// Makes the page of one section from the shared context, as a widget without a parent (the
// shell's detail column adopts it).
using PageMaker = QWidget* (*)(ViewContext& context);

// The maker of `section`'s page, from the one table of pages (page_makers.cpp).
PageMaker pageMaker(app::TesselSection section);

}  // namespace tessel::views
