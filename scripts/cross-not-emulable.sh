# shellcheck shell=bash
# Tests that scripts/test-armhf and scripts/test-armel leave out, each for a reason of the
# emulator, not of ARM (sourced by bash; sets not_emulable and excluded, a ctest -E regex):
# - a shell cannot start an ARM program without binfmt_misc, so pipelines and scripts that
#   start the tree's programs cannot run;
# - qemu-user answers for the process in the kernel's place: /proc/<pid>/status shows its own
#   handlers for every signal (SigCgt), and its address space is the whole reserved guest
#   space, so RLIMIT_AS cannot starve a guest thread stack;
# - an emulated daemon on two cores keeps up neither with an unthrottled flood of calls (the
#   expander build's flood test ends in LimitsExceeded) nor with a fixed rate of calls and
#   presses (the load test's, 200 JackState calls a second beside 400 presses): a press edge
#   it handles late makes the press it times shorter than the one held, or the last signals
#   come after the count is taken;
# - the press timer times an edge when the watcher handles it, and an emulated watcher on two
#   cores may handle the two edges of a 2 ms contact bounce more than 10 ms apart;
# - the emulated test reads the LED's widths every 25-35 ms, slower than a 1 s pulse's 15.6 ms
#   steps: it can miss the whole peak, and a reading torn at the peak then cannot be placed
#   (the other pulse tests still run); on two cores the same holds for a 2 s pulse, whose peak
#   is one 31.25 ms step;
# - the simulator follows the DMA controller with a thread that looks every millisecond; an
#   emulated one was seen to miss the whole one-cycle (10 ms) wait between the LED's last
#   mask words and the channel's reset, so the latch kept the level it had last seen.
# shellcheck disable=SC2034  # used by the sourcing script
not_emulable=(
  'ControlTest\.CtlSendsArgumentsAndStdinLines$'  # sh pipes a file into qn-hwsim-ctl
  'BoardTools\.CatAndOdReadTheBoardsFiles$'       # the preloaded sh runs cat, od and tr
  'DemoHintsTest\.ThePressHintPressesTheButtonOnThisBoard/'  # sh runs the printed qn-hwsim-ctl
  'OtherUserTest\.AProgramRunAsNobodyReadsNothingFromTheCheckout$'  # sh execs setpriv qn-hidctl
  'Panel(Gpio|Expander|Window)Test\.'             # tools/frontpanel/run-panel starts them
  'RunPanel(Failure)?Test\.'                      # (a bash script) in tmux
  'StopSignalTimingTest\.SignalWhileTheServerIsBuiltStopsItOnceItIsBuilt/'  # SigCgt
  'FaultTest\.SigtermAtRandomMomentsOfStartUpAndServing/'  # SigCgt: main's start not seen
  'LedTest\.AFailureInsideAMethodIsAnErrorReplyAndTheServiceGoesOn$'         # RLIMIT_AS
  'FuzzTest\.RandomMessagesAreAllAnsweredAndTheLedShowsTheLastValidCall/expander( |$)'
  'LoadTest\.CallsAndPressesTogetherLoseNothing/'  # a fixed rate of calls and presses
  'ExpanderBuildTest\.FourHundredPressesAtTwoHundredJackStateCallsASecond/'  # the same
  'BounceTest\.ContactTooShortForAPressGivesNothing/'  # edges timed as the watcher handles them
  'PulseTest\.SecondPulseRestartsFromDarkOnTheSameWorker$'  # readings slower than the steps
  'PulseTest\.TwoSecondRedPulseStepsThroughTheRedLevelsEvery31250Us$'  # the same, on 2 cores
  'RgbLed\.DestroyedAtFullBrightnessEndsDark$'  # the follower missed the last cycle
)
excluded=$(IFS='|'; echo "${not_emulable[*]}")
