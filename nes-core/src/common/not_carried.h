// The chips' state compares field by field (`= default`), so a field added
// later is compared without anyone listing it. What a save state does not
// carry (a picture, caches, plans, pointers, values the region or the board
// fixes) sits in a group of its own wrapped in `NotCarried`, with its reason
// where the group is declared: the comparison passes over the group, and
// the fields read as before.
#pragma once

namespace nes {

template <class T>
struct NotCarried : T {
  using T::T;
  using T::operator=;

  // Written comparison: a loaded machine keeps or rebuilds these itself, so
  // they may differ from the saver's and still be right.
  bool operator==(const NotCarried& /*other*/) const { return true; }
};

}  // namespace nes
