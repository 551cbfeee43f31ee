package com.velmor.java.diagnostics.lumivane.agent.wire;

/**
 * The system properties the agent sets in its VM for a client to read
 * through the attach API: whether the agent is up, where its channel is, and
 * whose load launched it.
 */
public final class AgentProperties {
    private AgentProperties() {}

    /** Set once the MXBean is registered; holds its ObjectName. */
    public static final String MBEAN = "com.velmor.lumivane.mbean";
    /** The path of the channel's socket. */
    public static final String CHANNEL = "com.velmor.lumivane.channel";
    /** Why the channel could not open. */
    public static final String CHANNEL_ERROR = "com.velmor.lumivane.channelError";
    /** The client's load that launched the agent (its launchId item). */
    public static final String LAUNCH_ID = "com.velmor.lumivane.launchId";
}
