package com.velmor.java.diagnostics.lumivane.agent.mbean;

/**
 * Started by the native library with {pid, options} once the agent is bound
 * to the VM. For now it records its arguments and announces the start on
 * standard error.
 */
public final class LVLaunchMBean {
    private static volatile String[] lastArgs;
    private static volatile int launches;

    private LVLaunchMBean() {}

    public static void main(String[] args) {
        lastArgs = args.clone();
        launches++;
        String pid = args.length > 0 ? args[0] : "";
        String options = args.length > 1 ? args[1] : "";
        System.err.println("LVLaunchMBean: started pid=" + pid + " options=[" + options + "] args=" + args.length);
        System.err.flush();
    }

    /** Arguments of the last launch (null before any), for tests and the MXBean. */
    public static String[] lastArguments() {
        String[] a = lastArgs;
        return a == null ? null : a.clone();
    }

    public static int launchCount() { return launches; }
}
