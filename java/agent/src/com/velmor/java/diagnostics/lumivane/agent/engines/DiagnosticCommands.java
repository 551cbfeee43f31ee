package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.lang.management.ManagementFactory;
import javax.management.JMException;
import javax.management.MBeanOperationInfo;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * The VM's diagnostic commands (what jcmd runs), called in-process through
 * the com.sun.management:type=DiagnosticCommand MBean. Each command answers
 * its text; a VM without the MBean or the command gives null from
 * {@link #offers}.
 */
public final class DiagnosticCommands {
    static final String OBJECT_NAME = "com.sun.management:type=DiagnosticCommand";

    private DiagnosticCommands() {}

    /** Whether the VM has the MBean and the named operation (e.g. "vmLog"). */
    public static boolean offers(String operation) {
        try {
            MBeanServer server = ManagementFactory.getPlatformMBeanServer();
            ObjectName name = new ObjectName(OBJECT_NAME);
            if (!server.isRegistered(name)) return false;
            for (MBeanOperationInfo o : server.getMBeanInfo(name).getOperations()) {
                if (o.getName().equals(operation)) return true;
            }
            return false;
        } catch (JMException | RuntimeException e) {
            return false;
        }
    }

    /**
     * Runs the operation with the given arguments (one per word, as jcmd
     * takes them); a failure answers the VM's own message.
     */
    public static Outcome<String> run(String operation, String... arguments) {
        try {
            Object r = ManagementFactory.getPlatformMBeanServer().invoke(new ObjectName(OBJECT_NAME), operation,
                                                                         new Object[] {arguments},
                                                                         new String[] {String[].class.getName()});
            return Outcome.ok(r == null ? "" : r.toString());
        } catch (JMException e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            return Outcome.failed("the VM's " + operation + " command failed: " + cause.getMessage());
        } catch (RuntimeException e) {
            return Outcome.failed("the VM's " + operation + " command failed: " + e.getMessage());
        }
    }
}
