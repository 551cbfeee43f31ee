package com.velmor.java.diagnostics.lumivane.client.cli;

import com.velmor.java.diagnostics.lumivane.agent.api.Durations;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;

/** The client's checks of option and parameter values, run while the command line is parsed. */
public enum ValueChecks implements Check {
    /** A process id: a positive number. */
    PID {
        @Override public String problem(String value) {
            try {
                if (Long.parseLong(value) > 0) return null;
            } catch (NumberFormatException e) {
                // said below
            }
            return "not a process id: " + value;
        }
    },
    /** --tmp: a folder inside the VM's container, named from its root. */
    CONTAINER_FOLDER {
        @Override public String problem(String value) {
            return value.startsWith("/") && value.indexOf('\0') < 0 ? null
                : "--tmp wants an absolute path inside the container: " + value;
        }
    },
    /** --threshold: a duration with its unit. */
    DURATION {
        @Override public String problem(String value) {
            return Durations.nanos(value) >= 0 ? null : "--threshold takes a duration such as 0, 500us, 10ms or 1s: " + value;
        }
    },
    /** --out: a path this machine can name. */
    OUTPUT_PATH {
        @Override public String problem(String value) {
            try {
                Path.of(value);
                return value.isEmpty() ? "--out needs a file name" : null;
            } catch (InvalidPathException e) {
                return "--out cannot be a file: " + e.getMessage();
            }
        }
    }
}
