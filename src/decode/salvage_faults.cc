#include "decode/salvage_faults.h"

#include <utility>

#include "decode/faults.h"

namespace dnc {

namespace {

bool runKind(FaultKind kind) {
  return kind == FaultKind::blankLine || kind == FaultKind::lineEnds ||
         kind == FaultKind::spacing;
}

bool isOnce(FaultKind kind) {
  return kind == FaultKind::upperCase || kind == FaultKind::returnLineEnd ||
         kind == FaultKind::mixedLineEnds;
}

// The run's one report: its fault when it is one, else the run's message.
Status runStatus(const FaultReport& r) {
  if (r.count == 1) return r.first;
  return faults::faultRun(r.first.position().line, r.lastLine, r.blankLines,
                          r.lineEnds, r.spacing);
}

}  // namespace

bool FaultReport::isRun() const { return runKind(kind); }

void FaultReport::addToRun(FaultKind k, uint64_t n, uint64_t last) {
  count += n;
  lastLine = last;
  (k == FaultKind::blankLine  ? blankLines
   : k == FaultKind::lineEnds ? lineEnds
                              : spacing) += n;
}

void FaultLog::add(FaultKind kind, Status fault, uint64_t count,
                   uint64_t lastLine) {
  faults_ += count;
  if (lastLine == 0) lastLine = fault.position().line;
  if (runKind(kind) && !reports_.empty() && reports_.back().isRun()) {
    reports_.back().addToRun(kind, count, lastLine);
    return;
  }
  if (maxReports_ != 0 && reports_.size() >= maxReports_ + 8) return;
  FaultReport r;
  r.kind = kind;
  r.first = std::move(fault);
  if (runKind(kind)) {
    r.count = 0;
    r.addToRun(kind, count, lastLine);
  } else {
    r.count = count;
    r.lastLine = lastLine;
  }
  reports_.push_back(std::move(r));
}

void FaultLog::clear() {
  reports_.clear();
  faults_ = 0;
}

FaultLog FaultLog::take() {
  FaultLog taken(maxReports_);
  taken.reports_.swap(reports_);
  taken.faults_ = faults_;
  faults_ = 0;
  return taken;
}

void FaultReporter::take(const FaultLog& log, uint64_t lines, uint64_t places) {
  faults_ += log.faults();
  for (const FaultReport& r : log.reports()) {
    FaultReport moved = r;
    const Position at = r.first.position();
    if (at.line != 0) {
      moved.first = Status(r.first.code(), r.first.message(),
                           Position{at.line + lines, at.column,
                                    at.token == 0 ? 0 : at.token + places});
      moved.lastLine = r.lastLine + lines;
    }
    tell(moved);
  }
}

void FaultReporter::tell(const FaultReport& report) {
  if (held_ && report.isRun()) {
    run_.count += report.count;
    run_.blankLines += report.blankLines;
    run_.lineEnds += report.lineEnds;
    run_.spacing += report.spacing;
    run_.lastLine = report.lastLine;
    return;
  }
  finish();
  if (isOnce(report.kind)) {
    bool& seen = seen_[static_cast<unsigned>(report.kind)];
    if (seen) return;
    seen = true;
  }
  if (report.isRun()) {
    held_ = true;
    run_ = report;
    return;
  }
  deliver(report.first);
}

void FaultReporter::finish() {
  if (!held_) return;
  held_ = false;
  deliver(runStatus(run_));
}

void FaultReporter::deliver(const Status& fault) {
  if (maxReports_ != 0 && told_ >= maxReports_) {
    if (told_ == maxReports_ && onFault_) {
      onFault_(faults::restCountedOnly(maxReports_));
    }
    told_ = maxReports_ + 1;
    return;
  }
  ++told_;
  if (onFault_) onFault_(fault);
}

}  // namespace dnc
