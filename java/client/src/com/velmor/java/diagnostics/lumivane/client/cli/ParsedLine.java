package com.velmor.java.diagnostics.lumivane.client.cli;

/**
 * What a command line asks for: the help of a command, a refusal (what is
 * wrong, with the command whose usage to show), or a command to run with
 * its values.
 */
public final class ParsedLine<C> {
    private final CommandDefinition<C> command;
    private final boolean help;
    private final String error;
    private final Values values;

    ParsedLine(CommandDefinition<C> command, boolean help, String error, Values values) {
        this.command = command;
        this.help = help;
        this.error = error;
        this.values = values;
    }

    /** The command the line names (the one to run, to show the help of, or whose usage to show). */
    public CommandDefinition<C> command() { return command; }

    public boolean helpWanted() { return help; }

    /** What is wrong with the line, for the user; null when nothing is. */
    public String error() { return error; }

    public Values values() { return values; }
}
