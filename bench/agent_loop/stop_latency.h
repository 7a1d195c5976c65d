#pragma once

// Prints how long a stop takes to end a turn while the model service streams.
void run_stop_latency();
