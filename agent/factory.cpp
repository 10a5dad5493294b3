/*
 * Keeps the factories in a singly linked list, which each one joins at the front when built and
 * leaves when destroyed, and supplies the name comparison and bounded copy they use.
 */
#include "agent/factory.h"

// Initialised as a constant, so it is null before the first factory's constructor links itself in.
zqFactoryBase* factory_list = nullptr;

zqFactoryBase::zqFactoryBase() noexcept : next(factory_list) { factory_list = this; }

zqFactoryBase::~zqFactoryBase() {
    if (factory_list == this) {
        factory_list = next;
        return;
    }
    for (zqFactoryBase* f = factory_list; f; f = f->next) {
        if (f->next == this) {
            f->next = next;
            return;
        }
    }
}

namespace zq {

bool names_equal(const wchar_t* a, const wchar_t* b) noexcept {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (!*a) return true;
    }
}

void copy_name(wchar_t (&target)[1024], const wchar_t* source) noexcept {
    std::size_t n = 0;
    if (source)
        for (; n < 1023 && source[n]; ++n) target[n] = source[n];
    target[n] = L'\0';
}

}  // namespace zq
