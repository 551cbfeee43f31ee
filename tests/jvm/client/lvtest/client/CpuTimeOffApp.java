package lvtest.client;

import java.lang.management.ManagementFactory;

/** A VM that has switched its threads' CPU time measurement off (ThreadMXBean.setThreadCpuTimeEnabled). */
public final class CpuTimeOffApp {
    public static void main(String[] args) throws Exception {
        ManagementFactory.getThreadMXBean().setThreadCpuTimeEnabled(false);
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) System.out.println("?");
    }
}
