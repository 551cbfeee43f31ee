package com.velmor.java.diagnostics.lumivane.client.commands;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DeadlockLink;
import com.velmor.java.diagnostics.lumivane.agent.api.DumpedStack;
import com.velmor.java.diagnostics.lumivane.agent.api.LockLine;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import java.util.List;
import org.junit.jupiter.api.Test;

/** threads --stacks as the terminal shows it: each row over its own stack, target text escaped. */
class ThreadDumpTextTest {
    static final List<String> FRAMES = List.of("app.Pool.runA(Pool.java:1)", "app.Pool.runB(Pool.java:2)",
                                               "java.lang.Thread.run(Thread.java:9)", "app.Evil.m\u001b[2J(Evil.java:3)");

    static ThreadEntry row(long id, String name, String owns) {
        return new ThreadEntry(id, name, 5, "SLEEPING", true, owns == null ? List.of() : List.of(owns), null, null, null);
    }

    /**
     * Two threads of one name in one state, listed in the other order than
     * dumped: each row gets its own stack by id. The dump was asked for the
     * ownable synchronizers: each stack says its own, "None" as jstack -l.
     */
    @Test
    void eachOfTwoThreadsOfOneNameIsOverItsOwnStack() {
        ThreadReport rows = new ThreadReport(ThreadReport.Source.THREAD_MXBEAN,
                                             List.of(row(11, "worker", "app.LockA"), row(12, "worker", "app.LockB"),
                                                     row(13, "gone", null)));
        ThreadDump d = new ThreadDump(rows, FRAMES, List.of(
            new DumpedStack(12, "worker", "SLEEPING", true, new int[] {1, 2},
                            List.of(new LockLine(0, "- locked <0x0000000b> (a app.LockB)")), List.of()),
            new DumpedStack(11, "worker", "SLEEPING", true, new int[] {0, 2},
                            List.of(new LockLine(0, "- locked <0x0000000a> (a app.LockA)")),
                            List.of("<0x0000000c> (a java.util.concurrent.locks.ReentrantLock$NonfairSync)"))),
            List.of(), true);
        assertEquals(String.join("\n",
            "Threads of VM 7: 3, from the VM's ThreadMXBean (threads=jmx)",
            "Stacks from the VM's ThreadMXBean (dumpAllThreads)",
            "",
            "SLEEPING (3)",
            "  NAME    PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  gone       5  daemon",
            "      (no stack: the thread ended or started meanwhile)",
            "  worker     5  daemon  app.LockA",
            "      at app.Pool.runA(Pool.java:1)",
            "        - locked <0x0000000a> (a app.LockA)",
            "      at java.lang.Thread.run(Thread.java:9)",
            "      Locked ownable synchronizers:",
            "        - <0x0000000c> (a java.util.concurrent.locks.ReentrantLock$NonfairSync)",
            "  worker     5  daemon  app.LockB",
            "      at app.Pool.runB(Pool.java:2)",
            "        - locked <0x0000000b> (a app.LockB)",
            "      at java.lang.Thread.run(Thread.java:9)",
            "      Locked ownable synchronizers:",
            "        - None",
            ""), ThreadsCommand.text(7, d, "threads=jmx"));
    }

    /**
     * The library's rows carry no id: a stack by name, of the row's state first;
     * a frame's and a lock line's control characters escaped; the dump's cycles
     * named as the dump's; no synchronizer lines where they were not asked.
     */
    @Test
    void rowsWithoutIdsTakeTheStackOfTheirNameAndTargetTextIsEscaped() {
        ThreadReport rows = new ThreadReport(ThreadReport.Source.NATIVE, List.of(
            new ThreadEntry("t", 5, "RUNNABLE", false, List.of(), null),
            new ThreadEntry("t", 5, "SLEEPING", false, List.of(), null)));
        ThreadDump d = new ThreadDump(rows, FRAMES, List.of(
            new DumpedStack(21, "t", "SLEEPING", false, new int[] {2}, List.of(), List.of()),
            new DumpedStack(22, "t", "RUNNABLE", false, new int[] {3},
                            List.of(new LockLine(0, "- waiting on <0x00000001> (a app.X\r)")), List.of()),
            new DumpedStack(23, "u", "RUNNABLE", false, new int[0], List.of(), List.of())),
            List.of(new Deadlock(List.of(new DeadlockLink("a", "app.L@1", "monitor", "b"),
                                         new DeadlockLink("b", "app.L@2", "monitor", "a")))), false);
        assertEquals(String.join("\n",
            "Threads of VM 7: 2, from the agent's native thread report",
            "Stacks from the VM's ThreadMXBean (dumpAllThreads)",
            "",
            "RUNNABLE (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  t        5",
            "      at app.Evil.m\\x1b[2J(Evil.java:3)",
            "        - waiting on <0x00000001> (a app.X\\x0d)",
            "",
            "SLEEPING (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  t        5",
            "      at java.lang.Thread.run(Thread.java:9)",
            "",
            "Deadlock: 1 cycle, from the VM's ThreadMXBean (dumpAllThreads)",
            "  cycle 1:",
            "    \"a\" waits for the monitor app.L@1, held by \"b\"",
            "    \"b\" waits for the monitor app.L@2, held by \"a\"",
            ""), ThreadsCommand.text(7, d, ""));
    }
}
