/*
 * Owning wrappers that release GLib resources when they go out of scope. GObjectPtr holds one
 * reference to a GObject: adopt takes over a reference the caller already has, while ref adds a
 * new one. Copying adds a reference, moving hands it over, and destruction unrefs. GString_ frees
 * a g_free'd string, and ErrorPtr frees a GError that a GLib call filled through out(); neither
 * can be copied.
 */
#pragma once
// Owning references to GObjects and GLib values.
#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns.
    static GObjectPtr adopt(T* p) {
        GObjectPtr r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static GObjectPtr ref(T* p) {
        GObjectPtr r;
        r.p_ = p != nullptr ? static_cast<T*>(g_object_ref(p)) : nullptr;
        return r;
    }
    GObjectPtr(const GObjectPtr& o) : p_(o.p_ != nullptr ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Copy-and-swap: the argument is taken by value, and the old pointer is unreffed when `o` is
    // destroyed, which also makes self-assignment harmless.
    GObjectPtr& operator=(GObjectPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GObjectPtr() {
        if (p_ != nullptr) g_object_unref(p_);
    }
    T* get() const { return p_; }
    // The caller now owns the reference and must unref it.
    T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A g_free'd string.
class GString_ {
public:
    explicit GString_(gchar* s = nullptr) : s_(s) {}
    GString_(const GString_&) = delete;
    GString_& operator=(const GString_&) = delete;
    ~GString_() { g_free(s_); }
    const gchar* get() const { return s_; }

private:
    gchar* s_;
};

// A GError that frees itself.
class ErrorPtr {
public:
    ErrorPtr() = default;
    ErrorPtr(const ErrorPtr&) = delete;
    ErrorPtr& operator=(const ErrorPtr&) = delete;
    ~ErrorPtr() {
        if (e_ != nullptr) g_error_free(e_);
    }
    // GLib requires the GError pointed to be null before a call, so each ErrorPtr serves a single
    // call.
    GError** out() { return &e_; }
    GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    // An empty string when no error is set, so callers can build messages unconditionally.
    const char* message() const { return e_ != nullptr ? e_->message : ""; }

private:
    GError* e_ = nullptr;
};

}  // namespace shell::gtk
