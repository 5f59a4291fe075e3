// The layer's exception.
#include <utility>

#include "dravex/dravexc++.h"

namespace DravexCc {

// Moves a failure's function name and text in beside its code, and prints them as in Foo::Bar(7) :
// oops.
DravexError::DravexError(std::string aFun, std::string aStr, int aCode)
    : mStr(std::move(aStr)), mFun(std::move(aFun)), mCode(aCode) {}

std::ostream& operator<<(std::ostream& os, const DravexError& e) {
  return os << e.GetErrorFun() << "(" << e.GetErrorCode() << ") : " << e.GetErrorStr();
}

}  // namespace DravexCc
