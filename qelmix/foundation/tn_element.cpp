/*
 * Gives TNElement its default operation bodies, its progress reporting and its name storage.
 * Unsupported operations throw through NotSupported, production hooks do nothing, and InputRegion
 * passes the output region through. ReportRows turns row counts into 25-point progress steps for
 * the owning tree.
 */
#include "foundation/tn_element.h"

#include <algorithm>
#include <cstring>

#include "foundation/tn_link.h"

namespace {
// Being [[noreturn]], it lets the non-void defaults below end without a return statement.
[[noreturn]] void NotSupported() { TNThrowStatus(TN_NOT_SUPPORTED, TN_DETAIL_NONE, nullptr); }
}  // namespace

TNElement::TNElement(TNProgressSink* owner) noexcept : ownerTree(owner) {}

// Loops until ownedLinks_ is null, so each Detach has to take its link off this list.
TNElement::~TNElement() {
  while (ownedLinks_) ownedLinks_->Detach();
}

std::int32_t TNElement::Prepare() { NotSupported(); }

std::int32_t TNElement::Connect(TNObjectArray**, std::int32_t*, TNObjectArray*, TNTileCache*) { NotSupported(); }

TNObjectArray* TNElement::GetOutputs() { NotSupported(); }

std::int32_t TNElement::SetParameter(std::uint32_t, std::uint32_t, const void*) { NotSupported(); }

std::int32_t TNElement::SetLink(std::uint32_t, TNObject*) { NotSupported(); }

std::int32_t TNElement::GetParameter(std::uint32_t, std::uint32_t, void*) { NotSupported(); }

std::int32_t TNElement::GetLink(std::uint32_t, TNObject**) { NotSupported(); }

void TNElement::Process(const TNRegion&, std::int32_t) {}

void TNElement::ProcessRows(std::int32_t, std::int32_t, std::int32_t) {}

bool TNElement::CanProcess(std::int32_t, std::int32_t, std::int32_t) { NotSupported(); }

void TNElement::UpdateLink(std::uint16_t) {}

bool TNElement::CanUpdateLink(std::uint16_t) { NotSupported(); }

TNRegion TNElement::InputRegion(const TNRegion& output, std::int32_t, std::int32_t) { return output; }

void TNElement::InputRows(std::int32_t*, std::int32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void TNElement::ReportRows(std::uint32_t rows) {
  rowsDone += rows;
  if (percent >= 100 || rowsTotal == 0) return;
  // The 64-bit product keeps rowsDone x 100 from overflowing.
  std::uint64_t now = std::uint64_t{rowsDone} * 100 / rowsTotal;
  percent = static_cast<std::uint16_t>(std::min<std::uint64_t>(now, UINT16_MAX));
  // With lastReported 0, 24 percent is not reported; 50 reports a growth of 50 and becomes the new
  // base; 100 is reported whatever the step.
  if (percent < lastReported + 25 && percent < 100) return;
  std::uint16_t growth = static_cast<std::uint16_t>(percent - lastReported);
  lastReported = percent;
  if (ownerTree) {
    std::int32_t status = ownerTree->AdvanceProgress(growth, elementNumber);
    if (status != 0) TNThrow(static_cast<std::uint32_t>(status));
  }
}

void TNElement::SetName(const char* text) noexcept {
  // Names longer than 30 characters are cut; null gives an empty name.
  std::size_t n = text ? strnlen(text, kNameLength) : 0;
  std::memcpy(name, text ? text : "", n);
  name[n] = '\0';
}
