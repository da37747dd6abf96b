// The scanner: a thread that scans the 1-Wire bus without pause, matches
// the numbers it finds against ButtonTable and reports newly pressed buttons (in learn mode:
// every device it finds) to the user-interface thread through ScanState.newData.
//
// What the main window uses:
//   scannerThread = new SearchThread(false);   // state 2, first successful connection test
//   stopRequested = 0; scannerStopped = 0;     // as before; the constructor did this already
//   ...
//   stopRequested = 1; wait for scannerStopped; delete scannerThread;   // the stop paths
//
//   { std::lock_guard bus(BusLock()); ok = TestConnection(Settings.comPort); }
//   { std::lock_guard bus(BusLock()); CloseComPort(); }
//   RequestFoundRomsClear();   // in place of clearing foundRoms slots 1..20 itself
//
// The scanner holds BusLock() (bus/bus_lock.h) for each scan, so a connection test or a
// release of the port never meets a scan.
//
// What it guarantees to writers of ButtonTable: it reads the table only while it holds
// BusLock(), and not at all in learn mode. A write made under BusLock() is therefore never
// seen half done by any scan, not even by one that began just before learn mode was entered.
// The setup dialog's OK and the configuration read of every pass write under the lock.
// Never hold BusLock() while waiting for scannerStopped: the scanner needs the lock to end
// its scan.
//
// Stop: the scanner also looks at stopRequested after each search step of a scan and ends
// the scan there, unreported (the program is ending), so a stop waits for one search step at
// most, not for a whole scan through a slow driver.
//
// A lost adapter (a USB adapter pulled out): see scanner/lost_adapter.h. The bus state: see
// scanner/bus_state_judge.h. Every line the scanner writes on standard error names the running
// program (state/seams.h ProgramName).
#pragma once

#include <cstdint>

#include "scanner/background_thread.h"
#include "scanner/bus_state_judge.h"
#include "scanner/lost_adapter.h"
#include "state/program_state.h"

namespace zebbo {

class SearchThread : public BackgroundThread {
  public:
    // Creates the scanner at normal time-sharing priority, raised where the program may
    // (background_thread.h), running unless createSuspended (then Start() runs it). Starting clears
    // stopRequested and scannerStopped first, on the creating thread, so the new loop never meets
    // the stop request that was pending while no scanner ran (the creator clears both right after
    // creating the scanner as well).
    explicit SearchThread(bool createSuspended);
    // Waits for the thread to end: the caller has set stopRequested, so at most one scan.
    ~SearchThread() override;

  protected:
    void Execute() override;
    void BeforeStart() override;
};

// One scan: enumerates the devices on the bus and stores the numbers with a non-zero family
// code in foundRoms slots 1..20 in search order, each number once (a misread bit can make the
// search read a device twice). Returns the new foundCount. With more than
// 20 such devices the enumeration runs to its end and the numbers after the 20th are
// dropped, so that every scan leaves the search ready for a new enumeration.
std::int32_t ScanBus();

// One look at the bus while a report waits: a pass that names who is on it (OwLookPass),
// whose evidence narrows the press windows of the next report. It touches none of the scan
// results, nor the search state of the enumerations.
void LookAtTheBus();

// Runs ScanBus and matches bytes 1..7 of each found number against the buttons' romIds;
// writes pressOrder for matched slots and pressWindows for the buttons found, and returns
// the mask of the buttons found. In learn mode (as it stood when the scan ended) it matches
// nothing, returns 0 and, when a number was found, sets newData once, as its last step.
std::uint32_t MatchButtons();

// Forgets what earlier scans knew of the buttons (when each was last proven on or off the bus,
// whether the contacts chatter), as a new scanner does. For callers that scan on their own
// thread.
void ForgetEarlierScans();

// Forgets what the scans counted of the contacts (scanner/contact_watch.h) and publishes
// nothing counted: for a tool or test that starts afresh, scanning on its own thread. The
// scanner never does: the counts of a night only grow.
void ForgetContacts();

// The user-interface thread's clear of foundRoms slots 1..20. While newData is set the
// results are the user-interface thread's, and the slots are cleared at once; otherwise a
// scan may be running, and the scanner carries out the clear before its next scan.
void RequestFoundRomsClear();

}  // namespace zebbo
