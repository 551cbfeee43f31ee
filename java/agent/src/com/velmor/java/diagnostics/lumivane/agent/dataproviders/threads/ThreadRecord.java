package com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads;

import java.util.List;

/**
 * One thread of the thread report.
 *
 * @param name thread name ("NULL" for a thread without one)
 * @param priority Java priority
 * @param state state text, one of {@link ThreadReportParser#STATES}
 * @param daemon daemon flag
 * @param ownedMonitors JVMTI class signatures of the classes of the monitors
 *        the thread owns, e.g. "Ljava/lang/Object;" (empty when none, or when
 *        one of them could not be named)
 * @param contendedMonitor class signature of the monitor's class the thread
 *        waits to enter, or null when it waits for none or it was not asked for
 */
public record ThreadRecord(String name, int priority, String state, boolean daemon, List<String> ownedMonitors,
                           String contendedMonitor) {
    public ThreadRecord {
        ownedMonitors = List.copyOf(ownedMonitors);
    }
}
