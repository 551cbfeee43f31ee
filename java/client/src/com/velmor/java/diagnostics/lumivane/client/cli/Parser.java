package com.velmor.java.diagnostics.lumivane.client.cli;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Parses a command line against a program's commands in one pass, without
 * throwing: options as --name=value or --name value (anywhere after the name
 * of the command that has them, inherited ones also before it), flags as
 * --name, -h/--help anywhere, "--" ending the options. The first thing
 * wrong is kept to be said, the rest of the line still read for a help
 * request, which wins over any error.
 */
public final class Parser<C> {
    /** The help option every command takes. */
    static final Option HELP = Option.flag("--help", "show this help").alias("-h");

    private final String[] args;
    private final Values values = new Values();
    private final List<String> givenOptions = new ArrayList<>();
    private final Map<CommandDefinition<C>, Integer> filled = new HashMap<>();
    private final List<String> helpWords = new ArrayList<>();
    private CommandDefinition<C> command;
    private boolean help;
    private String error;

    private Parser(CommandDefinition<C> root, String[] args) {
        this.command = root;
        this.args = args;
    }

    public static <C> ParsedLine<C> parse(CommandDefinition<C> root, String[] args) {
        return new Parser<>(root, args).parse();
    }

    private ParsedLine<C> parse() {
        boolean options = true;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if (options && a.equals("--")) {
                options = false;
            } else if (options && looksLikeOption(a)) {
                i = option(i);
            } else {
                positional(a);
            }
        }
        if (command.helpCommand && !(help && helpWords.isEmpty())) {
            help = true;
            command = named(command.root());
        }
        if (help) return new ParsedLine<>(command, true, null, values);
        if (error == null) error = outOfScope();
        if (error == null) error = missing();
        if (error != null) return new ParsedLine<>(command, false, error, values);
        defaults();
        return new ParsedLine<>(command, false, null, values);
    }

    /** Options start with '-'; a lone "-" and negative numbers are values. */
    private static boolean looksLikeOption(String a) {
        if (a.length() < 2 || a.charAt(0) != '-') return false;
        for (int i = 1; i < a.length(); i++) {
            if (!Character.isDigit(a.charAt(i))) return true;
        }
        return false;
    }

    /** Reads the option at args[i]; answers the index of its last argument. */
    private int option(int i) {
        String a = args[i];
        int eq = a.startsWith("--") ? a.indexOf('=') : -1;
        String name = eq < 0 ? a : a.substring(0, eq);
        String inline = eq < 0 ? null : a.substring(eq + 1);
        if (name.equals(HELP.name) || name.equals(HELP.shortName)) {
            help = true;
            return i;
        }
        Option o = command.option(name);
        if (o == null) {
            fail("unknown option: " + name);
            return i;
        }
        String value;
        if (!o.takesValue()) {
            if (inline == null || inline.equalsIgnoreCase("true")) {
                value = "true";
            } else if (inline.equalsIgnoreCase("false")) {
                value = "false";
            } else {
                fail(o.name + " takes no value, not '" + inline + "'");
                return i;
            }
        } else if (inline != null) {
            value = inline;
        } else if (o.bareValue != null) {
            value = o.bareValue;
        } else if (i + 1 < args.length && !isOptionHere(args[i + 1])) {
            value = args[++i];
        } else {
            fail(o.name + " needs a value (" + o.label + ")");
            return i;
        }
        if (o.takesValue() && givenOptions.contains(o.name)) {
            fail(o.name + " is given twice");
            return i;
        }
        givenOptions.add(o.name);
        String problem = o.takesValue() ? o.problem(value) : null;
        if (problem != null) fail(problem);
        else values.put(o.name, value);
        return i;
    }

    /** Whether an argument is an option that the current command takes (then it is not the value of the one before). */
    private boolean isOptionHere(String a) {
        if (a.equals("--")) return true;
        if (!looksLikeOption(a)) return false;
        int eq = a.startsWith("--") ? a.indexOf('=') : -1;
        String name = eq < 0 ? a : a.substring(0, eq);
        return name.equals(HELP.name) || name.equals(HELP.shortName) || command.option(name) != null;
    }

    private void positional(String a) {
        if (command.helpCommand) {
            helpWords.add(a);
            return;
        }
        CommandDefinition<C> sub = command.subcommand(a);
        if (sub != null) {
            command = sub;
            return;
        }
        Parameter p = nextParameter();
        if (p != null) {
            filled.put(command, filled.getOrDefault(command, 0) + 1);
            String problem = p.check == null ? null : p.check.problem(a);
            if (problem != null) fail(problem);
            else values.put(p.label, values.has(p.label) && p.many ? values.text(p.label) + " " + a : a);
        } else if (!command.subcommands.isEmpty()) {
            String path = command.commandPath();
            fail("unknown command: " + (path.isEmpty() ? a : path + " " + a));
        } else {
            fail("unexpected argument: " + a);
        }
    }

    /** The parameter the next positional argument fills, or null. */
    private Parameter nextParameter() {
        int n = filled.getOrDefault(command, 0);
        if (n < command.parameters.size()) return command.parameters.get(n);
        if (!command.parameters.isEmpty() && command.parameters.get(command.parameters.size() - 1).many) {
            return command.parameters.get(command.parameters.size() - 1);
        }
        return null;
    }

    /** The command the help command's words name; an unknown one is refused at the help command. */
    private CommandDefinition<C> named(CommandDefinition<C> root) {
        CommandDefinition<C> c = root;
        CommandDefinition<C> helpCommand = command;
        for (String w : helpWords) {
            CommandDefinition<C> sub = c.subcommand(w);
            if (sub == null) {
                String path = c.commandPath();
                error = "unknown command: " + (path.isEmpty() ? w : path + " " + w);
                help = false;
                return helpCommand;
            }
            c = sub;
        }
        return c;
    }

    /** An inherited option given before the name of a command that refuses it (lumivane --tmp /x list). */
    private String outOfScope() {
        for (String name : givenOptions) {
            if (command.option(name) == null) return "unknown option: " + name;
        }
        return null;
    }

    /** What the line lacks for its command to run, or null. */
    private String missing() {
        CommandDefinition<C> root = command.root();
        if (command == root) {
            String first = root.parameters.isEmpty() ? null : values.text(root.parameters.get(0).label);
            return first == null ? "no command given" : "no command given after " + first;
        }
        if (!command.standalone) {
            for (Parameter p : root.parameters) {
                if (!values.has(p.label)) return command.commandPath() + " needs " + p.label + describe(p) + " first";
            }
        }
        if (!command.subcommands.isEmpty() && command.missingSubcommand != null) return command.missingSubcommand;
        for (Parameter p : command.parameters) {
            if (p.required && !values.has(p.label)) return "missing parameter: " + p.label + describe(p);
        }
        List<String> absent = new ArrayList<>();
        Map<String, String> groups = new HashMap<>();
        for (Option o : command.optionsInScope()) {
            if (o.required && !givenOptions.contains(o.name)) absent.add(o.withLabel());
            if (o.group != null && givenOptions.contains(o.name)) {
                String other = groups.putIfAbsent(o.group, o.name);
                if (other != null) return other + " and " + o.name + " cannot be given together";
            }
            if (o.needs != null && givenOptions.contains(o.name) && !givenOptions.contains(o.needs)) {
                return o.name + " applies only with " + o.needs;
            }
        }
        if (absent.size() == 1) return "missing option: " + absent.get(0);
        if (!absent.isEmpty()) return "missing options: " + String.join(", ", absent);
        return null;
    }

    private static String describe(Parameter p) { return p.description == null ? "" : " (" + p.description + ")"; }

    private void defaults() {
        for (Option o : command.optionsInScope()) {
            if (!values.has(o.name) && o.defaultValue != null) values.put(o.name, o.defaultValue);
        }
    }

    private void fail(String message) {
        if (error == null) error = message;
    }
}
