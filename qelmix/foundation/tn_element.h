// The interface of every graph element, operators and tree nodes alike: the
// 18 operations of the pull model (planes ask their producer for rows) and
// progress reports in steps of 25 percent points.
//
// API: ReportRows(n) reports to the owner's TNProgressSink; SetName(text);
// the fields below are read and set directly by operators and nodes.
// Defaults: Prepare, Connect, GetOutputs, SetParameter, SetLink,
// GetParameter, GetLink, CanProcess, CanUpdateLink throw 22 (detail -2);
// Cleanup, Process, ProcessRows, UpdateLink do nothing; InputRegion and
// InputRows hand back what they were given.
#pragma once

#include <cstdint>

#include "foundation/tn_object.h"

class TNObjectArray;
class TNTileCache;
class TNLink;

// Receives progress from elements; the processing tree implements it. A
// non-zero answer stops the reporting element with that status.
class TNProgressSink {
 public:
  virtual std::int32_t AdvanceProgress(std::uint16_t points, std::uint16_t elementNumber) = 0;

 protected:
  ~TNProgressSink() = default;
};

enum : std::int32_t {
  TN_ROW_MODE_REGIONS = 0,  // produces through Process
  TN_ROW_MODE_ROWS = 1,     // produces through ProcessRows
};

class TNElement {
 public:
  static constexpr int kNameLength = 30;

  explicit TNElement(TNProgressSink* ownerTree = nullptr) noexcept;
  // Links this element computes lose their owner here, so a late Update or
  // IsReady on them is 23 instead of a call into a dead object.
  virtual ~TNElement();
  TNElement(const TNElement&) = delete;
  TNElement& operator=(const TNElement&) = delete;

  // 1: makes every output row available.
  virtual void Evaluate() = 0;
  // 2: releases work state; elements call it from their disposing step.
  virtual void Cleanup() {}
  // 3
  virtual bool IsTreeNode() const = 0;
  // 4
  virtual std::int32_t Prepare();
  // 5: connects inputs, declares and hands out outputs; new images are made
  // with `cache` as their creation options.
  virtual std::int32_t Connect(TNObjectArray** outputs, std::int32_t* outValue, TNObjectArray* inputs,
                               TNTileCache* cache);
  // 6
  virtual TNObjectArray* GetOutputs();
  // 7 to 10
  virtual std::int32_t SetParameter(std::uint32_t tag, std::uint32_t length, const void* data);
  virtual std::int32_t SetLink(std::uint32_t tag, TNObject* object);
  virtual std::int32_t GetParameter(std::uint32_t tag, std::uint32_t length, void* buffer);
  virtual std::int32_t GetLink(std::uint32_t tag, TNObject** object);
  // 11: produces the output rows of a region (row mode 0).
  virtual void Process(const TNRegion& region, std::int32_t channel);
  // 12: produces rows first..last inclusive (row mode 1).
  virtual void ProcessRows(std::int32_t first, std::int32_t last, std::int32_t channel);
  // 13: whether rows first..end-1 can be produced now.
  virtual bool CanProcess(std::int32_t first, std::int32_t end, std::int32_t channel);
  // 14, 15: owner-computed links.
  virtual void UpdateLink(std::uint16_t linkIndex);
  virtual bool CanUpdateLink(std::uint16_t linkIndex);
  // 16, 17: what input is needed for an output region or rows.
  virtual TNRegion InputRegion(const TNRegion& output, std::int32_t a, std::int32_t b);
  virtual void InputRows(std::int32_t* first, std::int32_t* last, std::int32_t firstRow, std::int32_t lastRow,
                         std::int32_t a, std::int32_t b);

  // Adds produced rows and reports each growth of 25 points (and reaching
  // 100) to the owner; a non-zero answer is thrown.
  void ReportRows(std::uint32_t rows);
  void SetName(const char* text) noexcept;
  const char* Name() const noexcept { return name; }

  std::uint16_t elementNumber = 0;
  std::int32_t rowMode = TN_ROW_MODE_REGIONS;
  std::uint8_t passThrough = 0;
  TNProgressSink* ownerTree = nullptr;
  std::uint16_t percent = 0;
  std::uint32_t rowsDone = 0;
  std::uint32_t rowsTotal = 0;
  std::uint16_t lastReported = 0;
  char name[kNameLength + 1] = {};

 private:
  friend class TNLink;
  TNLink* ownedLinks_ = nullptr;  // links whose owner this is (not retained)
};
