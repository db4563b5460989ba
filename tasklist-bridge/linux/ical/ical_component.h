// An owned libical component, freed with everything below it when the handle
// goes.
#pragma once

#include <libical/ical.h>

#include <memory>

namespace tasklist {

struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

}  // namespace tasklist
