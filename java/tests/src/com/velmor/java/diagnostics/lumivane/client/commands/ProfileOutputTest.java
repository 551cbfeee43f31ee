package com.velmor.java.diagnostics.lumivane.client.commands;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ProfileStack;
import java.io.StringWriter;
import java.util.List;
import org.junit.jupiter.api.Test;

class ProfileOutputTest {
    static Profile profile() {
        // main -> work -> spin (3), main -> work (1), main -> spin via a recursion (2)
        return new Profile("cpu", "JFR", 1_000_000_000L, 20, 6, "samples", 6,
                           List.of("a.Main.main", "a.Main.work", "a.Main.spin", "odd name;with\tstuff"),
                           List.of(new ProfileStack(new int[] {0, 1, 2}, 3, 3), new ProfileStack(new int[] {0, 1}, 1, 1),
                                   new ProfileStack(new int[] {0, 2, 2}, 2, 2), new ProfileStack(new int[] {3}, 0, 0)),
                           0, "", 0);
    }

    /** Self is the leaf's weight; total counts a method once per stack, also when it recurses. */
    @Test
    void methodsBySelfAndTotal() {
        List<ProfileTree.MethodWeight> m = ProfileTree.methods(profile());
        assertEquals(new ProfileTree.MethodWeight("a.Main.spin", 5, 5), m.get(0));
        assertEquals(new ProfileTree.MethodWeight("a.Main.work", 1, 4), m.get(1));
        assertEquals(new ProfileTree.MethodWeight("a.Main.main", 0, 6), m.get(2));
        assertEquals(3, m.size(), "a frame of no weight is no method of the profile");
    }

    /** Folded lines: root first, ';' between frames, the weight last; a name cannot break the format. */
    @Test
    void foldedStacks() throws Exception {
        StringWriter w = new StringWriter();
        ProfileTree.writeFolded(profile(), w);
        List<String> lines = w.toString().lines().toList();
        assertEquals(List.of("a.Main.main;a.Main.work;a.Main.spin 3", "a.Main.main;a.Main.work 1",
                             "a.Main.main;a.Main.spin;a.Main.spin 2", "odd_name_with_stuff 0"), lines);
    }

    /** The page holds its data as script text: nothing of a name may end the script or be markup. */
    @Test
    void flameGraphPageEscapesNames() throws Exception {
        Profile p = new Profile("cpu", "JFR", 1, 20, 1, "samples", 1, List.of("</script><b>x</b>\u2028\"\\"),
                                List.of(new ProfileStack(new int[] {0}, 1, 1)), 0, "", 0);
        StringWriter w = new StringWriter();
        FlameGraphPage.write(p, "CPU profile of VM 1 <&>", w);
        String html = w.toString();
        assertFalse(html.contains("</script><b>"), "a name ended the script");
        assertTrue(html.contains("\"\\u003c/script\\u003e\\u003cb\\u003ex\\u003c/b\\u003e\\u2028\\\"\\\\\""), html);
        assertTrue(html.contains("<title>CPU profile of VM 1 &lt;&amp;&gt;</title>"));
        assertTrue(html.contains("window.flame = lvFlame("), "no renderer call");
        assertTrue(html.contains("window.lvFlame = function"), "the renderer is not inline");
    }
}
