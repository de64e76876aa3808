// How salvage tells its faults without a flood: a run of like faults is
// one report, the first fault of each kind that runs through a whole file
// is told and the later ones are counted, and the reports stop after a
// number of them; the count of faults holds every fault.
#ifndef DNC_DECODE_SALVAGE_FAULTS_H_
#define DNC_DECODE_SALVAGE_FAULTS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "dnc/status.h"

namespace dnc {

enum class FaultKind : unsigned char {
  single,  // told on its own
  // Runs: faults of these kinds with no other report between them are
  // told once, as a run with the count of each kind.
  blankLine,
  lineEnds,
  spacing,
  // Once in a file: the first is told, the later ones are counted.
  upperCase,
  returnLineEnd,
  mixedLineEnds,
};

// One report: a fault, or a run of faults from the first's line to
// lastLine, counted by kind.
struct FaultReport {
  FaultKind kind = FaultKind::single;  // the first's
  Status first;
  uint64_t count = 1;                                  // in all
  uint64_t blankLines = 0, lineEnds = 0, spacing = 0;  // of a run
  uint64_t lastLine = 0;

  bool isRun() const;
  void addToRun(FaultKind kind, uint64_t count, uint64_t lastLine);
};

// The faults of a stretch of a file in their order, gathered into reports:
// like faults of a run kind that follow each other are one report. Keeps
// at most maxReports + 8 reports (0: all), more than a FaultReporter that
// tells maxReports of them can need, and counts the rest.
class FaultLog {
 public:
  explicit FaultLog(uint64_t maxReports = 0) : maxReports_(maxReports) {}

  // count like faults, of which `fault` is the first, up to lastLine (0:
  // on the fault's line).
  void add(FaultKind kind, Status fault, uint64_t count = 1,
           uint64_t lastLine = 0);
  // Faults that no report tells: the later ones of a once kind.
  void count(uint64_t faults) { faults_ += faults; }

  const std::vector<FaultReport>& reports() const { return reports_; }
  // Every fault added since the last clear().
  uint64_t faults() const { return faults_; }
  // Forgets the reports and their count; a run that goes on after it
  // starts a new report.
  void clear();
  // The reports and their count, which this log then forgets.
  FaultLog take();

 private:
  uint64_t maxReports_;
  std::vector<FaultReport> reports_;
  uint64_t faults_ = 0;
};

// Tells the reports of the logs of a whole file, in its order, through
// onFault: joins a run that goes on from one log into the next, tells the
// first of each once kind in the file, and after maxReports reports (0:
// no limit) tells restCountedOnly() and nothing more.
class FaultReporter {
 public:
  FaultReporter(std::function<void(const Status&)> onFault, uint64_t maxReports)
      : onFault_(std::move(onFault)), maxReports_(maxReports) {}

  // The log's reports, their lines moved on by `lines` and their tokens by
  // `places` (the lines and token places of the file before the log's
  // stretch).
  void take(const FaultLog& log, uint64_t lines = 0, uint64_t places = 0);

  // Tells the run held back, at the end of the file.
  void finish();

  uint64_t faults() const { return faults_; }

 private:
  void tell(const FaultReport& report);
  void deliver(const Status& fault);

  std::function<void(const Status&)> onFault_;
  uint64_t maxReports_;
  uint64_t faults_ = 0;
  uint64_t told_ = 0;
  bool held_ = false;  // run_ is a run that may go on
  FaultReport run_;
  bool seen_[7] = {};
};

}  // namespace dnc

#endif  // DNC_DECODE_SALVAGE_FAULTS_H_
