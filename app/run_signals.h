// How signals end a run. SIGINT, SIGTERM and SIGHUP remove the temporary
// outputs and lock files the run has made and end the process by the same
// signal (its default action: a shell reports 128 + the signal's number and
// a shell loop stops too); one the caller ignored stays ignored. SIGPIPE is
// ignored, so that a log reader that went away costs the log lines only.
#pragma once

void run_signals_install();

