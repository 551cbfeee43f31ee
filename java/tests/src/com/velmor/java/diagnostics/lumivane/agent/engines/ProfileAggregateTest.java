package com.velmor.java.diagnostics.lumivane.agent.engines;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ProfileStack;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;

class ProfileAggregateTest {
    /** Samples of one stack add up under one entry; frame names are interned once. */
    @Test
    void samplesOfOneStackAddUp() {
        Profiles.Aggregate a = new Profiles.Aggregate();
        int main = a.frame("a.Main.main");
        int spin = a.frame("a.Main.spin");
        assertEquals(main, a.frame("a.Main.main"));
        a.add(new int[] {main, spin}, 1);
        a.add(new int[] {main, spin}, 1);
        a.add(new int[] {main}, 5);
        Profile p = a.profile("cpu", 1_000_000_000L, 20);
        assertEquals(3, p.samples());
        assertEquals(7, p.totalWeight());
        assertEquals(2, p.stacks().size());
        Map<Integer, ProfileStack> byLength = new HashMap<>();
        for (ProfileStack s : p.stacks()) byLength.put(s.frames().length, s);
        assertArrayEquals(new int[] {main, spin}, byLength.get(2).frames());
        assertEquals(2, byLength.get(2).samples());
        assertEquals(5, byLength.get(1).weight());
        assertEquals("samples", p.weightUnit());
    }

    /** Past the bound on distinct stacks, samples still count, under one stack of their own. */
    @Test
    void stacksBeyondTheBoundCountUnderOneStack() {
        Profiles.Aggregate a = new Profiles.Aggregate();
        for (int k = 0; k < Profiles.MAX_STACKS + 10; k++) a.add(new int[] {a.frame("f" + k)}, 2);
        a.add(new int[] {a.frame("f0")}, 2);
        Profile p = a.profile("alloc", 1, 20);
        assertEquals(Profiles.MAX_STACKS + 1, p.stacks().size());
        assertEquals(10, p.samplesBeyondBound());
        assertEquals(2L * (Profiles.MAX_STACKS + 11), p.totalWeight());
        ProfileStack beyond = null;
        for (ProfileStack s : p.stacks()) {
            if (p.frames().get(s.frames()[0]).equals(Profiles.BEYOND)) beyond = s;
        }
        assertEquals(10, beyond.samples());
        assertEquals(20, beyond.weight());
        assertEquals(0, p.periodMillis(), "a period only for cpu");
    }

    /** A stack is known by its identity, not by an equal one; past the bound all are forgotten. */
    @Test
    void stacksAreKnownByIdentity() {
        Profiles.Aggregate a = new Profiles.Aggregate();
        String stack = new String("s");
        a.remember(stack, new int[] {1});
        assertArrayEquals(new int[] {1}, a.known(stack));
        assertEquals(null, a.known(new String("s")));
        for (int k = 0; k < 2 * Profiles.MAX_STACKS; k++) a.remember(new Object(), new int[0]);
        assertEquals(null, a.known(stack), "kept past the bound");
    }
}
