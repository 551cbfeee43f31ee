package com.velmor.java.diagnostics.lumivane.client.cli;

import java.util.List;

/**
 * One option of a command, as plain data: its names, the label of its value
 * (none for a flag), what it means, what it takes and how it is checked.
 * Built once with the chained setters below, then only read.
 */
public final class Option {
    /** What the option takes. */
    public enum Kind { FLAG, TEXT, INTEGER, CHOICE }

    final String name;
    final Kind kind;
    final String label;
    final String description;
    String shortName;
    boolean required;
    boolean inherited;
    String defaultValue;
    long min = Integer.MIN_VALUE;
    long max = Integer.MAX_VALUE;
    String unit = "";
    List<String> choices = List.of();
    Check check;
    String group;
    /** The value of an option given bare (--stacks rather than --stacks=N); null when it needs one. */
    String bareValue;
    /** The option this one means nothing without (--synchronizers: --stacks); null when it stands alone. */
    String needs;

    private Option(String name, Kind kind, String label, String description) {
        this.name = name;
        this.kind = kind;
        this.label = label;
        this.description = description;
    }

    /** An option without a value: present or not. */
    public static Option flag(String name, String description) { return new Option(name, Kind.FLAG, null, description); }

    public static Option text(String name, String label, String description) {
        return new Option(name, Kind.TEXT, label, description);
    }

    /** A whole number (of the int range, narrowed by {@link #atLeast} or {@link #range}). */
    public static Option integer(String name, String label, String description) {
        return new Option(name, Kind.INTEGER, label, description);
    }

    /** One of the given words, exactly as written. */
    public static Option choice(String name, String description, String... choices) {
        Option o = new Option(name, Kind.CHOICE, String.join("|", choices), description);
        o.choices = List.of(choices);
        return o;
    }

    /** A one-letter second name, e.g. -h. */
    public Option alias(String shortName) {
        this.shortName = shortName;
        return this;
    }

    public Option required() {
        this.required = true;
        return this;
    }

    /** Accepted by every command below the one that declares it, before or after their names. */
    public Option inherited() {
        this.inherited = true;
        return this;
    }

    /** The value when the option is not given; "{default}" in the description shows it. */
    public Option byDefault(String value) {
        this.defaultValue = value;
        return this;
    }

    public Option atLeast(int min) {
        this.min = min;
        return this;
    }

    /** From min to max; the unit (e.g. "seconds") is said in the refusal. */
    public Option range(int min, int max, String unit) {
        this.min = min;
        this.max = max;
        this.unit = unit;
        return this;
    }

    public Option checked(Check check) {
        this.check = check;
        return this;
    }

    /** At most one option of the same group may be given. */
    public Option exclusive(String group) {
        this.group = group;
        return this;
    }

    /**
     * Given without a value (--name, never the next word), it stands for
     * {@code value}; a value is given only as --name=VALUE.
     */
    public Option bareMeans(String value) {
        this.bareValue = value;
        return this;
    }

    /** Refused unless {@code other} is given too: it only qualifies that option. */
    public Option onlyWith(String other) {
        this.needs = other;
        return this;
    }

    public String name() { return name; }

    /** As the synopsis and the help write it: --top=N, or the bare name of a flag. */
    String withLabel() { return label == null ? name : bareValue != null ? name + "[=" + label + "]" : name + "=" + label; }

    /** The description with its default filled in. */
    String describe() {
        return defaultValue == null ? description : description.replace("{default}", defaultValue);
    }

    boolean takesValue() { return kind != Kind.FLAG; }

    /** What is wrong with the value for this option; null when it is fine. */
    String problem(String value) {
        switch (kind) {
            case INTEGER: {
                long n;
                try {
                    n = Long.parseLong(value);
                } catch (NumberFormatException e) {
                    return name + " takes a whole number, not '" + value + "'";
                }
                // Beyond the int range the bound that was not narrowed is the one to say.
                if (n > max) return (max == Integer.MAX_VALUE ? name + " must be at most " + max : boundsText()) + ", not " + value;
                if (n < min) return (min == Integer.MIN_VALUE ? name + " must be at least " + min : boundsText()) + ", not " + value;
                break;
            }
            case CHOICE:
                if (!choices.contains(value)) return name + " takes " + alternatives(choices) + ", not '" + value + "'";
                break;
            default:
                break;
        }
        return check == null ? null : check.problem(value);
    }

    private String boundsText() {
        String u = unit.isEmpty() ? "" : " " + unit;
        if (max == Integer.MAX_VALUE) return min == 0 ? name + " must be 0 or more" : name + " must be at least " + min + u;
        if (min == Integer.MIN_VALUE) return name + " must be at most " + max + u;
        return name + " must be from " + min + " to " + max + u;
    }

    /** a, b or c. */
    static String alternatives(List<String> words) {
        if (words.size() == 1) return words.get(0);
        return String.join(", ", words.subList(0, words.size() - 1)) + " or " + words.get(words.size() - 1);
    }
}
