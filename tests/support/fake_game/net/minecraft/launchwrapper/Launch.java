package net.minecraft.launchwrapper;

// The main class the version files name, for the fake game.
public final class Launch {
    public static void main(String[] args) throws Exception {
        pbtest.FakeGame.run("net.minecraft.launchwrapper.Launch", args);
    }
}
