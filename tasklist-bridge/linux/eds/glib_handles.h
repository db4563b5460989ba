// Owning handles for what GLib and its libraries hand out, so that every
// path out of a function frees what it got.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace tasklist {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A reference to a GObject (an ICalComponent, an ESource, ...), given back
// when the handle goes.
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
  void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
// A list of GObject references a call handed out (the registry's sources,
// a client's components): the list and every reference in it go together.
using OwnedObjectList = std::unique_ptr<GList, ObjectListFree>;
using OwnedObjectSList = std::unique_ptr<GSList, ObjectListFree>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
// A reference to a GVariant, as a D-Bus reply.
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using OwnedMainLoop = std::unique_ptr<GMainLoop, MainLoopUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string GLib allocated.
using OwnedText = std::unique_ptr<gchar, GFree>;

// Where a call puts its GError; freed with the holder.
class ErrorOut {
 public:
  ErrorOut() = default;
  ~ErrorOut() { g_clear_error(&error_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;

  // For the call's GError** (any earlier error is freed first).
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string text() const { return error_ ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace tasklist
