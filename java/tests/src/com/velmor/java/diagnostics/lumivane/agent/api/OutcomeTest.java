package com.velmor.java.diagnostics.lumivane.agent.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.List;
import java.util.Optional;
import org.junit.jupiter.api.Test;

/** The three kinds of answer: what each says, how it maps and what it throws. */
class OutcomeTest {
    record Case(Outcome<Integer> outcome, Outcome.Status status, String message, Optional<Integer> value,
                Class<? extends Throwable> thrown) {}

    static final List<Case> CASES = List.of(
        new Case(Outcome.ok(7), Outcome.Status.OK, "", Optional.of(7), null),
        new Case(Outcome.notOffered(Feature.LOCK_STATISTICS), Outcome.Status.NOT_OFFERED,
                 "lock statistics are not offered by this VM", Optional.empty(), UnsupportedOperationException.class),
        new Case(Outcome.failed("the VM said no"), Outcome.Status.FAILED, "the VM said no", Optional.empty(),
                 IllegalStateException.class));

    @Test
    void eachKindAnswersItsStatusMessageAndValue() {
        for (Case c : CASES) {
            assertEquals(c.status(), c.outcome().status(), c.toString());
            assertEquals(c.status() == Outcome.Status.OK, c.outcome().isOk(), c.toString());
            assertEquals(c.message(), c.outcome().message(), c.toString());
            assertEquals(c.value(), c.outcome().value(), c.toString());
            if (c.thrown() == null) {
                assertEquals(7, c.outcome().orThrow());
            } else {
                assertEquals(c.message(), assertThrows(c.thrown(), c.outcome()::orThrow).getMessage());
            }
        }
    }

    @Test
    void mapChangesOnlyAValueAndKeepsTheReasonOfAMissingOne() {
        for (Case c : CASES) {
            Outcome<String> m = c.outcome().map(i -> "#" + i);
            assertEquals(c.status(), m.status(), c.toString());
            assertEquals(c.message(), m.message(), c.toString());
            assertEquals(c.value().map(i -> "#" + i), m.value(), c.toString());
        }
    }

    @Test
    void anOkAnswerHoldsAValue() {
        assertThrows(NullPointerException.class, () -> Outcome.ok(null));
        assertThrows(NullPointerException.class, () -> Outcome.ok(1).map(i -> null));
    }
}
