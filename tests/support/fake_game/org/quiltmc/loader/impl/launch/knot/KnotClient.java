package org.quiltmc.loader.impl.launch.knot;

// The main class the version files name, for the fake game.
public final class KnotClient {
    public static void main(String[] args) throws Exception {
        pbtest.FakeGame.run("org.quiltmc.loader.impl.launch.knot.KnotClient", args);
    }
}
