"""Helpers for tests that drive real vornd nodes on regtest."""
