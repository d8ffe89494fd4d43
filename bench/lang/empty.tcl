# Start-up only: subtracted from the other figures.
