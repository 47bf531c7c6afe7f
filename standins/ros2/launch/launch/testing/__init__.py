"""Test-only access to what the stand-in's actions recorded."""
