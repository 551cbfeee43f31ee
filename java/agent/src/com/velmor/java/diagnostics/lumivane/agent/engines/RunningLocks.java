package com.velmor.java.diagnostics.lumivane.agent.engines;

import java.time.Instant;
import java.util.List;

/** The shared lock session's running totals by lock kind and class, and when it began counting them. */
public record RunningLocks(Instant since, List<LockTally.ClassTotal> classes) {}
