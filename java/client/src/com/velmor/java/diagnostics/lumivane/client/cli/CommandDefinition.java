package com.velmor.java.diagnostics.lumivane.client.cli;

import java.util.ArrayList;
import java.util.List;

/**
 * One command of a program, as plain data: its name, what it does, its
 * options, parameters and sub-commands, and the action that runs it. The
 * program itself is the root command, whose parameters come before the name
 * of a sub-command (lumivane PID threads); a sub-command that does without
 * them is {@linkplain #standalone() standalone}.
 */
public final class CommandDefinition<C> {
    final String name;
    final Action<C> action;
    final List<String> description;
    final List<Option> options = new ArrayList<>();
    final List<Parameter> parameters = new ArrayList<>();
    final List<CommandDefinition<C>> subcommands = new ArrayList<>();
    CommandDefinition<C> parent;
    boolean standalone;
    boolean helpCommand;
    /** Inherited options this command has no use for: refused as unknown here, left out of its help. */
    final List<String> refused = new ArrayList<>();
    /** Said when the command needs a sub-command and none is given (null: it runs on its own). */
    String missingSubcommand;
    /** The root's help ends with these: exit codes and their meaning, then a footer. */
    final List<String[]> exitCodes = new ArrayList<>();
    String footerHeading;
    final List<String> footer = new ArrayList<>();

    private CommandDefinition(String name, Action<C> action, List<String> description) {
        this.name = name;
        this.action = action;
        this.description = description;
    }

    /** {@code action}: null for a command that only groups sub-commands. */
    public static <C> CommandDefinition<C> of(String name, Action<C> action, String... description) {
        return new CommandDefinition<>(name, action, List.of(description));
    }

    /** The command that shows the help of the command its words name (the program's, without words). */
    public static <C> CommandDefinition<C> help(String name, String description) {
        CommandDefinition<C> c = new CommandDefinition<>(name, null, List.of(description));
        c.helpCommand = true;
        c.standalone = true;
        c.parameters.add(Parameter.optional("COMMAND", "the command to show the help of").many());
        return c;
    }

    public CommandDefinition<C> option(Option o) {
        options.add(o);
        return this;
    }

    public CommandDefinition<C> parameter(Parameter p) {
        parameters.add(p);
        return this;
    }

    public CommandDefinition<C> subcommand(CommandDefinition<C> c) {
        c.parent = this;
        subcommands.add(c);
        return this;
    }

    /** A sub-command is needed; {@code message} says which when none is given. */
    public CommandDefinition<C> subcommandRequired(String message) {
        this.missingSubcommand = message;
        return this;
    }

    /** Runs without the root's parameters (lumivane list). */
    public CommandDefinition<C> standalone() {
        this.standalone = true;
        return this;
    }

    /** Inherited options that mean nothing to this command (list has no target for --tmp): refused, not ignored. */
    public CommandDefinition<C> refuses(String... optionNames) {
        refused.addAll(List.of(optionNames));
        return this;
    }

    public CommandDefinition<C> exitCode(String code, String meaning) {
        exitCodes.add(new String[] {code, meaning});
        return this;
    }

    public CommandDefinition<C> footer(String heading, String... lines) {
        this.footerHeading = heading;
        footer.addAll(List.of(lines));
        return this;
    }

    public String name() { return name; }

    public Action<C> action() { return action; }

    public List<CommandDefinition<C>> subcommands() { return subcommands; }

    /** The names from the program's down to this one's: "lumivane gclog start". */
    public String qualifiedName() { return parent == null ? name : parent.qualifiedName() + " " + name; }

    /** The names below the program's: "gclog start" ("" for the program). */
    public String commandPath() {
        if (parent == null) return "";
        String above = parent.commandPath();
        return above.isEmpty() ? name : above + " " + name;
    }

    CommandDefinition<C> root() { return parent == null ? this : parent.root(); }

    CommandDefinition<C> subcommand(String word) {
        for (CommandDefinition<C> c : subcommands) {
            if (c.name.equals(word)) return c;
        }
        return null;
    }

    /** The option of this name that a line at this command may give: its own, or one inherited from above. */
    Option option(String optionName) {
        for (CommandDefinition<C> c = this; c != null; c = c.parent) {
            for (Option o : c.options) {
                if ((c == this || o.inherited) && (o.name.equals(optionName) || optionName.equals(o.shortName))) {
                    return refused.contains(o.name) ? null : o;
                }
            }
        }
        return null;
    }

    /** The options a line at this command may give, its own first. */
    List<Option> optionsInScope() {
        List<Option> all = new ArrayList<>(options);
        for (CommandDefinition<C> c = parent; c != null; c = c.parent) {
            for (Option o : c.options) {
                if (o.inherited && !refused.contains(o.name)) all.add(o);
            }
        }
        return all;
    }
}
