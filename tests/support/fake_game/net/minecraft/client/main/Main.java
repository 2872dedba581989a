package net.minecraft.client.main;

// The main class the version files name, for the fake game.
public final class Main {
    public static void main(String[] args) throws Exception {
        pbtest.FakeGame.run("net.minecraft.client.main.Main", args);
    }
}
