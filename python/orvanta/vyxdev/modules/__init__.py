"""Fast-beam pattern records."""
