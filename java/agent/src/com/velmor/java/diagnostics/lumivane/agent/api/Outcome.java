package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.Objects;
import java.util.Optional;
import java.util.function.Function;

/**
 * The answer of a data provider call: a value, or why there is none. The
 * library's "unavailable" answers (null, -1, false) become {@link NotOffered}
 * when the VM lacks the feature and {@link Failed} otherwise, so that no null
 * or -1 travels further.
 */
public sealed interface Outcome<T> {
    /** How a call went. */
    enum Status { OK, NOT_OFFERED, FAILED }

    /** A value. */
    record Ok<T>(T result) implements Outcome<T> {
        public Ok {
            Objects.requireNonNull(result);
        }
    }

    /** The VM lacks the feature; the message says which. */
    record NotOffered<T>(String reason) implements Outcome<T> {}

    /** The feature is there but the call could not be answered. */
    record Failed<T>(String reason) implements Outcome<T> {}

    static <T> Outcome<T> ok(T value) { return new Ok<>(value); }

    static <T> Outcome<T> notOffered(Feature feature) { return new NotOffered<>(feature.notOffered()); }

    static <T> Outcome<T> failed(String message) { return new Failed<>(message); }

    default Status status() {
        if (this instanceof Ok) return Status.OK;
        return this instanceof NotOffered ? Status.NOT_OFFERED : Status.FAILED;
    }

    default boolean isOk() { return this instanceof Ok; }

    /** Empty unless the call succeeded. */
    default Optional<T> value() { return this instanceof Ok<T> o ? Optional.of(o.result()) : Optional.empty(); }

    /** Why there is no value; empty text for a success. */
    default String message() {
        if (this instanceof NotOffered<T> n) return n.reason();
        return this instanceof Failed<T> f ? f.reason() : "";
    }

    /** The value mapped; a missing value stays missing, with its reason. */
    @SuppressWarnings("unchecked")
    default <U> Outcome<U> map(Function<? super T, ? extends U> f) {
        // NotOffered and Failed hold no T: the same answer serves any type.
        return this instanceof Ok<T> o ? ok(f.apply(o.result())) : (Outcome<U>) this;
    }

    /**
     * The value; otherwise UnsupportedOperationException (not offered) or
     * IllegalStateException (failed) with the message. Both are java.lang
     * classes, so any JMX client can show them.
     */
    default T orThrow() {
        return switch (status()) {
            case OK -> ((Ok<T>) this).result();
            case NOT_OFFERED -> throw new UnsupportedOperationException(message());
            case FAILED -> throw new IllegalStateException(message());
        };
    }
}
