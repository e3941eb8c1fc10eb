/*
 * Tests the RT_LSTM wrapper against a double-precision reference LSTM. Seeded random weights in
 * the PyTorch state-dict layout are written out as a model JSON file and loaded. The output must
 * match the reference, must not change between the two kernels, block splits, in-place buffers or
 * separate instances, and must come through reset, bad files and non-finite input as the tests
 * expect. The conditioned process overload feeds a control value as the second network input and
 * ramps to it across each call, so several tests first make a zero-length call to set that value.
 * Kernel choice is switched through zembrik::lstm rather than on a model, so tests that change it
 * turn the wide kernel back on at the end.
 */
#include "AllocationCounter.h"
#include "RTNeuralLSTM.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using json = nlohmann::json;

// Hidden size of every test network; it must match the hidden_size of 40 that toJson writes.
constexpr int units = 40;
// Four gate blocks of `units` rows each, read by the reference in the order input, forget, cell
// candidate, output.
constexpr int rows = 160;

// PyTorch-layout weights of one model, kept in double for the reference.
struct Weights
{
    // Columns of each ih row; 2 means audio plus control value.
    int inputs = 1;
    std::vector<std::vector<double>> ih, hh; // rows x inputs, rows x units
    std::vector<double> biasIh, biasHh, dense;
    double denseBias = 0.0;
};

// Fills every tensor from one generator seeded with `seed`, so equal seeds give identical
// networks, which tests rely on when they load the same weights twice. Values are uniform in
// [-scale, scale). Input weights are then tripled, so the default scale gives about ±1.05, and the
// dense bias is shrunk to a tenth.
Weights randomWeights (int inputs, unsigned seed, double scale = 0.35)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-scale, scale);
    // Draws n values from the shared generator in turn, so the order of the calls below fixes
    // which value lands in which tensor.
    auto vec = [&] (int n) { std::vector<double> v ((size_t) n); for (auto& x : v) x = dist (rng); return v; };

    Weights w;
    w.inputs = inputs;
    for (int r = 0; r < rows; ++r)
    {
        w.ih.push_back (vec (inputs));
        for (auto& x : w.ih.back()) x *= 3.0; // inputs are louder than the recurrent terms
        w.hh.push_back (vec (units));
    }
    w.biasIh = vec (rows);
    w.biasHh = vec (rows);
    w.dense = vec (units);
    w.denseBias = dist (rng) * 0.1;
    return w;
}

// inputSize is a json value rather than an int so that tests can write 1.9, true, -1 or text and
// see how load_json converts it. The dense weights become a 1 × units matrix and the bias a
// one-element list, matching output_size 1. skip is 1 and the reference adds the input to its
// output.
json toJson (const Weights& w, json inputSize)
{
    json stateDict;
    stateDict["rec.weight_ih_l0"] = w.ih;
    stateDict["rec.weight_hh_l0"] = w.hh;
    stateDict["rec.bias_ih_l0"] = w.biasIh;
    stateDict["rec.bias_hh_l0"] = w.biasHh;
    stateDict["lin.weight"] = std::vector<std::vector<double>> { w.dense };
    stateDict["lin.bias"] = std::vector<double> { w.denseBias };

    return { { "model_data", { { "model", "SimpleRNN" }, { "input_size", inputSize }, { "skip", 1 },
                               { "output_size", 1 }, { "unit_type", "LSTM" }, { "num_layers", 1 },
                               { "hidden_size", 40 }, { "bias_fl", true } } },
             { "state_dict", stateDict } };
}

// Serialises to JSON text and copies the characters into a MemoryBlock without a terminating null.
juce::MemoryBlock block (const json& j)
{
    const auto text = j.dump();
    return juce::MemoryBlock (text.data(), text.size());
}

// Raw-text overload, used for files that are not valid JSON.
juce::MemoryBlock block (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

// Straightforward double-precision LSTM with the exact tanh and logistic functions.
struct ReferenceLstm
{
    explicit ReferenceLstm (const Weights& weights) : w (weights) {}

    // Advances one time step. v[0] is the audio sample and v[1] the control value, which is read
    // only when the network has two inputs. The return value is the dense layer over the new h
    // plus v[0], the skip connection.
    double step (const std::vector<double>& v)
    {
        // All 160 pre-activations are computed before any h is updated, so every row sees the
        // previous step's hidden state.
        std::array<double, rows> a {};
        for (int r = 0; r < rows; ++r)
        {
            // Both bias vectors are added, as the state dict keeps them separately.
            double sum = w.biasIh[(size_t) r] + w.biasHh[(size_t) r];
            for (int j = 0; j < w.inputs; ++j)
                sum += w.ih[(size_t) r][(size_t) j] * v[(size_t) j];
            for (int k = 0; k < units; ++k)
                sum += w.hh[(size_t) r][(size_t) k] * h[(size_t) k];
            a[(size_t) r] = sum;
        }

        auto sigmoid = [] (double x) { return 1.0 / (1.0 + std::exp (-x)); };
        double y = w.denseBias;
        for (int u = 0; u < units; ++u)
        {
            // Gate blocks: input gates in rows [0, 40), forget [40, 80), candidate [80, 120),
            // output [120, 160).
            const double i = sigmoid (a[(size_t) u]);
            const double f = sigmoid (a[(size_t) (units + u)]);
            const double g = std::tanh (a[(size_t) (2 * units + u)]);
            const double o = sigmoid (a[(size_t) (3 * units + u)]);
            // The cell update uses the old c of this unit only, so updating in place within the
            // loop is sound.
            c[(size_t) u] = f * c[(size_t) u] + i * g;
            h[(size_t) u] = o * std::tanh (c[(size_t) u]);
        }
        for (int k = 0; k < units; ++k)
            y += w.dense[(size_t) k] * h[(size_t) k];
        return y + v[0];
    }

    Weights w;
    // Zero-initialised, matching a freshly loaded model.
    std::array<double, units> h {}, c {};
};

// A noisy slowly modulated sine: 0.8 × a fast sine × a slow sine plus Gaussian noise with
// deviation 0.2. Equal seeds give identical buffers, so two calls can feed two models the same
// history.
std::vector<float> testSignal (int n, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> x ((size_t) n);
    for (int t = 0; t < n; ++t)
        x[(size_t) t] = 0.8f * std::sin (0.03f * (float) t) * std::sin (0.0011f * (float) t) + noise (rng);
    return x;
}

// Unconditioned overload into a separate output buffer of the same length.
std::vector<float> run (RT_LSTM& model, const std::vector<float>& in)
{
    std::vector<float> out (in.size());
    model.process (in.data(), out.data(), (int) in.size());
    return out;
}

// Conditioned overload: each call ramps the fed control value toward `control`, as
// ControlValueRampsAcrossEachCall checks.
std::vector<float> runConditioned (RT_LSTM& model, const std::vector<float>& in, float control)
{
    std::vector<float> out (in.size());
    model.process (in.data(), control, out.data(), (int) in.size());
    return out;
}

// Runs a test body with each LSTM kernel this processor has, then restores the default.
template <typename Body>
void forEachKernel (Body&& body)
{
    // Narrow kernel first, then the wide one only where the processor offers it.
    for (const bool wide : { false, true })
    {
        if (wide && ! zembrik::lstm::wideKernelAvailable())
            continue;
        zembrik::lstm::setWideKernelEnabled (wide);
        SCOPED_TRACE (wide ? "8-lane kernel" : "4-lane kernel");
        body();
    }
    // Wide is re-enabled even if only the narrow kernel ran, leaving the default for later tests.
    zembrik::lstm::setWideKernelEnabled (true);
}
} // namespace

TEST (RTNeuralLSTM, AgreesWithDoublePrecisionReference)
{
    // The rational nonlinearities are within 1.4e-5 of the exact ones and the sums run in float;
    // over 4000 recurrent steps of a contracting network the output stays within 2e-4.
    constexpr double tolerance = 2e-4;
    const auto in = testSignal (4000);

    forEachKernel ([&] {
        for (const int inputs : { 1, 2 })
        {
            // Seeds 101 and 102, so the two input counts use different networks.
            const auto weights = randomWeights (inputs, 100u + (unsigned) inputs);
            RT_LSTM model;
            model.load_json (block (toJson (weights, inputs)));
            // Loading the file sets inputSize from model_data.
            ASSERT_EQ (model.inputSize, inputs);

            // A constant control value after a first call that has reached it.
            std::vector<float> out;
            if (inputs == 1)
                out = run (model, in);
            else
            {
                // With n = 0 nothing is read or written through dummy, but the kept control value
                // becomes 0.6. Without this call the first block would ramp up from the initial
                // value, while the reference is fed a constant 0.6.
                float dummy = 0.0f;
                model.process (&dummy, 0.6f, &dummy, 0);
                out = runConditioned (model, in, 0.6f);
            }

            ReferenceLstm reference (weights);
            double worst = 0.0;
            for (size_t t = 0; t < in.size(); ++t)
                worst = std::max (worst, std::abs (reference.step ({ in[t], 0.6 }) - out[t]));
            EXPECT_LT (worst, tolerance) << "inputs " << inputs;
        }
    });
}

// Runs the same weights and signal through a fresh model per kernel, so both start from zero
// state. Each sample must agree within 2e-5, the size of float rounding differences.
TEST (RTNeuralLSTM, KernelsAgreeToFloatRounding)
{
    if (! zembrik::lstm::wideKernelAvailable())
        GTEST_SKIP() << "no AVX2/FMA on this processor";

    const auto in = testSignal (3000, 3);
    const auto weights = randomWeights (1, 5);
    std::vector<float> outputs[2];

    // Index 0 holds the narrow kernel's output, index 1 the wide one's.
    for (const bool wide : { false, true })
    {
        zembrik::lstm::setWideKernelEnabled (wide);
        RT_LSTM model;
        model.load_json (block (toJson (weights, 1)));
        outputs[wide ? 1 : 0] = run (model, in);
    }
    zembrik::lstm::setWideKernelEnabled (true);

    for (size_t t = 0; t < in.size(); ++t)
        ASSERT_NEAR (outputs[0][t], outputs[1][t], 2e-5f) << "sample " << t;
}

// Samples x from -60 to 60 in steps of 1e-4, 1,200,001 points. It checks the largest error against
// exact tanh and logistic, exact oddness of tanh, and the near-oddness of sigmoid around 0.5.
TEST (RTNeuralLSTM, RationalFormsStayWithinTheirBounds)
{
    double worstTanh = 0.0, worstSigmoid = 0.0;
    for (int i = -600000; i <= 600000; ++i)
    {
        // Building x from an integer step avoids accumulating rounding over the sweep.
        const float x = (float) i * 1.0e-4f;
        worstTanh = std::max (worstTanh, std::abs ((double) zembrik::lstm::fastTanh (x) - std::tanh ((double) x)));
        worstSigmoid = std::max (worstSigmoid, std::abs ((double) zembrik::lstm::fastSigmoid (x) - 1.0 / (1.0 + std::exp (-(double) x))));
        ASSERT_EQ (zembrik::lstm::fastTanh (-x), -zembrik::lstm::fastTanh (x)) << x;
        // sigma - 0.5 is odd up to the rounding of the final addition of 0.5 (one ulp of 0.5).
        ASSERT_NEAR (zembrik::lstm::fastSigmoid (-x) - 0.5f, -(zembrik::lstm::fastSigmoid (x) - 0.5f), 6.0e-8f) << x;
    }
    EXPECT_LE (worstTanh, 1.4e-5);
    EXPECT_LE (worstSigmoid, 7e-6);
    EXPECT_EQ (zembrik::lstm::fastTanh (0.0f), 0.0f);
    EXPECT_EQ (zembrik::lstm::fastSigmoid (0.0f), 0.5f);

    // Far outside the float range of the unbounded forms, and non-finite arguments.
    const float inf = std::numeric_limits<float>::infinity();
    // Huge, infinite and NaN arguments must still give finite results inside each function's
    // range, so one bad pre-activation cannot spread through the recurrence.
    for (const float x : { 2000.0f, 4000.0f, 1.0e30f, -1.0e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN() })
    {
        const float t = zembrik::lstm::fastTanh (x), s = zembrik::lstm::fastSigmoid (x);
        EXPECT_TRUE (std::isfinite (t) && std::abs (t) <= 1.0f) << x;
        EXPECT_TRUE (std::isfinite (s) && s >= 0.0f && s <= 1.0f) << x;
    }
    // At the extremes both functions must saturate to their limits, not merely stay bounded.
    EXPECT_NEAR (zembrik::lstm::fastTanh (1.0e30f), 1.0f, 1e-6f);
    EXPECT_NEAR (zembrik::lstm::fastSigmoid (-1.0e30f), 0.0f, 1e-6f);
}

TEST (RTNeuralLSTM, ControlValueRampsAcrossEachCall)
{
    // Each call ramps from the previous control value: 0 -> 0.3 over four samples feeds 0.075,
    // 0.15, 0.225, 0.3; an unchanged 0.3 feeds 0.3; 0.5 over two samples feeds 0.4, 0.5. Checked
    // against the reference fed exactly those values; a model fed the unramped value differs.
    const auto weights = randomWeights (2, 11);
    // A fresh two-input model whose ramp starts from a control value of 0, as the existing
    // comment's first call shows.
    RT_LSTM model;
    model.load_json (block (toJson (weights, 2)));
    // Both references start from zero state. `reference` receives the ramped values and `unramped`
    // the call's target value on every sample.
    ReferenceLstm reference (weights), unramped (weights);

    // Each entry is the control value passed to one call and the values that call should feed; its
    // length is also the call's block size, 4 + 3 + 2 = 9 samples of the 16 made.
    const std::vector<std::pair<float, std::vector<double>>> calls {
        { 0.3f, { 0.075, 0.15, 0.225, 0.3 } },
        { 0.3f, { 0.3, 0.3, 0.3 } },
        { 0.5f, { 0.4, 0.5 } },
    };

    const auto in = testSignal (16, 9);
    size_t t = 0;
    double worstRamped = 0.0, worstUnramped = 0.0;
    for (const auto& [control, fed] : calls)
    {
        // Takes the next fed.size() samples, continuing where the previous call stopped, so the
        // model and both references see one unbroken signal.
        std::vector<float> x (in.begin() + (long) t, in.begin() + (long) (t + fed.size()));
        const auto y = runConditioned (model, x, control);
        for (size_t i = 0; i < fed.size(); ++i)
        {
            worstRamped = std::max (worstRamped, std::abs (reference.step ({ x[i], fed[i] }) - y[i]));
            worstUnramped = std::max (worstUnramped, std::abs (unramped.step ({ x[i], control }) - y[i]));
        }
        t += fed.size();
    }
    EXPECT_LT (worstRamped, 1e-5);
    // The unramped reference must be clearly off, which shows the test can tell ramping from not
    // ramping.
    EXPECT_GT (worstUnramped, 1e-3);
}

// The same weights in three instances must give bit-identical output whether a block is processed
// whole, in two uneven parts, or with input and output in one buffer.
TEST (RTNeuralLSTM, BlockSplittingAndInPlaceProcessingChangeNothing)
{
    const auto in = testSignal (1000, 21);

    for (const int inputs : { 1, 2 })
    {
        const auto file = block (toJson (randomWeights (inputs, 31), inputs));
        RT_LSTM whole, split, inPlace;
        for (auto* m : { &whole, &split, &inPlace })
            m->load_json (file);

        // Chooses the overload that matches the loaded network, with a fixed control value of 0.25
        // for the conditioned case.
        auto process = [inputs] (RT_LSTM& m, const float* x, float* y, int n) {
            if (inputs == 1)
                m.process (x, y, n);
            else
                m.process (x, 0.25f, y, n);
        };

        // The conditioned case starts from the control value it keeps, so no call ramps.
        for (auto* m : { &whole, &split, &inPlace })
            m->process (in.data(), 0.25f, nullptr, 0);

        // c starts as a copy of the input because in-place processing overwrites it.
        std::vector<float> a (in.size()), b (in.size()), c = in;
        process (whole, in.data(), a.data(), 1000);
        // An uneven split, 337 + 663 = 1000; the second call continues from the state the first
        // call left.
        process (split, in.data(), b.data(), 337);
        process (split, in.data() + 337, b.data() + 337, 663);
        process (inPlace, c.data(), c.data(), 1000);

        // Vector equality is exact, so any change from splitting or aliasing fails.
        EXPECT_EQ (a, b) << "inputs " << inputs;
        EXPECT_EQ (a, c) << "inputs " << inputs;
    }
}

// Checks that reset on a one-input model matches a fresh load, then that with two networks loaded
// into one instance, reset clears only the network chosen by inputSize.
TEST (RTNeuralLSTM, ResetClearsOnlyTheNetworkInUse)
{
    const auto in = testSignal (500, 41);
    const auto one = block (toJson (randomWeights (1, 51), 1));
    const auto two = block (toJson (randomWeights (2, 52), 2));

    RT_LSTM fresh, used;
    fresh.load_json (one);
    used.load_json (one);
    // Leaves nonzero state behind, so reset has something to clear.
    run (used, testSignal (300, 42));
    used.reset();
    EXPECT_EQ (run (used, in), run (fresh, in));

    // Both networks loaded into one instance; with input size 2, reset leaves the one-input
    // network's state alone.
    RT_LSTM both, reference;
    both.load_json (one);
    reference.load_json (one);
    run (both, testSignal (300, 43));
    // reference gets the same history as both, so any later difference comes from what happens to
    // both.
    run (reference, testSignal (300, 43));
    // Loading the two-input file switches inputSize to 2. The one-input network loaded before
    // stays in place, and the unconditioned run below still uses it.
    both.load_json (two);
    runConditioned (both, testSignal (200, 44), 0.5f);
    // With inputSize 2 this reset leaves the one-input state untouched, and the equality below
    // shows that neither the load nor the conditioned run touched it either.
    both.reset();
    EXPECT_EQ (run (both, in), run (reference, in));
}

// Three instances load one file. Feeding left and right different signals must not disturb each
// other, as left ends with the same output as an instance that only ever saw left's signal.
TEST (RTNeuralLSTM, InstancesLoadedFromOneFileKeepSeparateState)
{
    const auto file = block (toJson (randomWeights (1, 61), 1));
    RT_LSTM left, right, alone;
    for (auto* m : { &left, &right, &alone })
        m->load_json (file);

    const auto a = testSignal (400, 1), b = testSignal (400, 2);
    run (left, a);
    run (right, b);
    run (alone, a);
    EXPECT_EQ (run (left, b), run (alone, b));
}

// With no network for the chosen input count, both overloads must return the input unchanged.
TEST (RTNeuralLSTM, UnloadedOrEmptyNetworksReturnTheInput)
{
    const auto in = testSignal (256, 71);

    RT_LSTM unloaded;
    // An instance that has loaded nothing reports an input size of 1.
    EXPECT_EQ (unloaded.inputSize, 1);
    EXPECT_EQ (run (unloaded, in), in);
    EXPECT_EQ (runConditioned (unloaded, in, 0.7f), in);

    // An input size of 3 fills the three-input network, which nothing runs; the conditioned call
    // steps the still empty two-input network.
    RT_LSTM three;
    three.load_json (block (toJson (randomWeights (3, 72), 3)));
    EXPECT_EQ (three.inputSize, 3);
    EXPECT_EQ (runConditioned (three, in, 0.7f), in);
}

// Loads the same weights with assorted input_size values. Each must load without throwing, store
// the integer the json library converts it to (1.9 truncates to 1, true becomes 1), and run the
// one-input network only when that integer is 1; otherwise the output equals the input.
TEST (RTNeuralLSTM, InputSizeValuesAreReadWithTheLibrarysConversion)
{
    const auto weights = randomWeights (1, 81);
    const auto in = testSignal (128, 82);
    RT_LSTM expected;
    expected.load_json (block (toJson (weights, 1)));
    // The expected output comes from a normal load with input_size 1.
    const auto expectedOut = run (expected, in);

    struct Case
    {
        json inputSize;
        int storedSize;
        bool loadsOneInputNetwork;
    };
    for (const auto& c : { Case { 0, 0, false }, Case { 4, 4, false }, Case { -1, -1, false },
                           Case { 1.9, 1, true }, Case { true, 1, true } })
    {
        RT_LSTM model;
        ASSERT_NO_THROW (model.load_json (block (toJson (weights, c.inputSize)))) << c.inputSize;
        EXPECT_EQ (model.inputSize, c.storedSize) << c.inputSize;
        EXPECT_EQ (run (model, in), c.loadsOneInputNetwork ? expectedOut : in) << c.inputSize;
    }
}

// Each malformed file must throw the json library's parse, type or out_of_range exception and
// leave the instance exactly as it was: the same inputSize and the same output from both
// overloads.
TEST (RTNeuralLSTM, BadFilesThrowAndLeaveTheInstanceAsItWas)
{
    const auto good = toJson (randomWeights (1, 91), 1);
    const auto in = testSignal (128, 92);

    // Removes the member a JSON pointer names by erasing its last token from the parent object.
    auto without = [&] (const char* pointer) { auto j = good; j.at (json::json_pointer (pointer).parent_pointer()).erase (json::json_pointer (pointer).back()); return j; };
    // Sets the member a JSON pointer names to a new value, keeping the rest of the good file.
    auto with = [&] (const char* pointer, json value) { auto j = good; j[json::json_pointer (pointer)] = std::move (value); return j; };
    auto shortRows = good;
    // Drops the last of 160 rows of the recurrent matrix, leaving 159.
    shortRows["state_dict"]["rec.weight_hh_l0"].erase (159);
    auto raggedRows = good;
    // Makes row 17 one column short, 39 instead of 40.
    raggedRows["state_dict"]["rec.weight_hh_l0"][17].erase (39);
    auto shortDense = good;
    // The dense weights lose one of their 40 entries.
    shortDense["state_dict"]["lin.weight"][0].erase (0);

    // The expected exception type for each bad file, matched to nlohmann's exception classes
    // below.
    enum class Error { parse, type, range };
    const std::vector<std::tuple<const char*, std::string, Error>> cases {
        { "not JSON", "{\"model_data\": {\"input_size\": 1", Error::parse },
        { "comment", "/* c */ " + good.dump(), Error::parse },
        { "input size as text", with ("/model_data/input_size", "1").dump(), Error::type },
        { "no input size", without ("/model_data/input_size").dump(), Error::range },
        { "no model data", without ("/model_data").dump(), Error::range },
        { "no state dict", without ("/state_dict").dump(), Error::range },
        { "no dense bias", without ("/state_dict/lin.bias").dump(), Error::range },
        { "short recurrent matrix", shortRows.dump(), Error::range },
        { "ragged recurrent matrix", raggedRows.dump(), Error::range },
        { "short dense weights", shortDense.dump(), Error::range },
        { "bias element not a number", with ("/state_dict/rec.bias_hh_l0/3", "x").dump(), Error::type },
        { "kernel row not an array", with ("/state_dict/rec.weight_ih_l0/5", 0.5).dump(), Error::type },
    };

    for (const auto& [name, text, error] : cases)
    {
        SCOPED_TRACE (name);
        RT_LSTM model;
        // A loaded two-input network gives the conditioned path real state to compare.
        model.load_json (block (toJson (randomWeights (2, 93), 2)));
        // The copy is a snapshot taken before the failing load, used as the expected result.
        RT_LSTM untouched = model;

        switch (error)
        {
            case Error::parse: EXPECT_THROW (model.load_json (block (text)), json::parse_error); break;
            case Error::type: EXPECT_THROW (model.load_json (block (text)), json::type_error); break;
            case Error::range: EXPECT_THROW (model.load_json (block (text)), json::out_of_range); break;
        }

        // The failed load must not have changed inputSize, even when the file's input_size was
        // readable.
        EXPECT_EQ (model.inputSize, 2);
        EXPECT_EQ (run (model, in), run (untouched, in));
        EXPECT_EQ (runConditioned (model, in, 0.4f), runConditioned (untouched, in, 0.4f));
    }

    // Sizes without a network need no tensors at all.
    RT_LSTM five;
    // A file with only model_data/input_size loads without tensors when no network exists for that
    // size.
    EXPECT_NO_THROW (five.load_json (block (json { { "model_data", { { "input_size", 5 } } } })));
    EXPECT_EQ (five.inputSize, 5);
}

// Large weights saturate the gates, and the input is scaled up by 10^6 with NaN and both
// infinities at samples 100 to 102. From sample 103 on, and through a later quiet block, every
// output must be finite, so the recurrent state must not stay non-finite.
TEST (RTNeuralLSTM, RecoversFromNonFiniteInputWithinTheBlock)
{
    RT_LSTM model;
    // The 2.0 passed as scale makes weights roughly six times the default 0.35.
    model.load_json (block (toJson (randomWeights (1, 101, 2.0), 1))); // large weights: saturated gates

    auto in = testSignal (600, 102);
    for (auto& x : in)
        x *= 1.0e6f;
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[101] = std::numeric_limits<float>::infinity();
    in[102] = -std::numeric_limits<float>::infinity();

    forEachKernel ([&] {
        const auto out = run (model, in);
        // Only samples after the injected values are checked; the non-finite inputs themselves may
        // pass through the skip path.
        for (size_t t = 103; t < out.size(); ++t)
            ASSERT_TRUE (std::isfinite (out[t])) << "sample " << t;

        // This runs on the same model, continuing the state left by the extreme block.
        auto quiet = testSignal (200, 103);
        for (const auto y : run (model, quiet))
            ASSERT_TRUE (std::isfinite (y));
    });
}

// Loading and buffer setup happen before the counter is created, so the count covers only the
// processing loop. Each loop pass processes both models in place, gives the conditioned model a
// new control value so its ramp runs, and resets the one-input model.
TEST (RTNeuralLSTM, ProcessingNeverAllocates)
{
    RT_LSTM model;
    model.load_json (block (toJson (randomWeights (1, 111), 1)));
    RT_LSTM conditioned;
    conditioned.load_json (block (toJson (randomWeights (2, 112), 2)));
    auto buffer = testSignal (512, 113);

    AllocationCounter allocations;
    for (int i = 0; i < 20; ++i)
    {
        model.process (buffer.data(), buffer.data(), 512);
        conditioned.process (buffer.data(), 0.1f * (float) i, buffer.data(), 512);
        model.reset();
    }
    EXPECT_EQ (allocations.count(), 0);
}
