// The crowd's update step: the library's crowd keeps its agents, their corridors and the
// asynchronous path planning; everything local to a frame (path checks, the neighbour search,
// steering, avoidance, collisions, the move along the mesh) runs here.
//
// Why not the library's own update: its neighbour grid is a hash of fixed size in which cells far
// apart share buckets, so in a large battle every query also walks agents of other groups (it
// was a sixth of the battle frame at 5,000 units), and it keeps the first 32 agents it happens
// to meet, not the nearest. Here the grid spans the agents' own bounds, is rebuilt each step as
// one sorted array, and an agent keeps the 6 nearest of all the agents in range.
//
// What differs from the library's step, on purpose: agents that are not walking (parked by the
// caller, state OFFMESH) are obstacles only; there are no off-mesh connections (the mesh has
// none); an agent whose position left the mesh is re-placed as there, and a replan keeps the
// current corridor while the new path is planned.
#pragma once

#include <DetourCrowd.h>
#include <DetourLocalBoundary.h>
#include <DetourObstacleAvoidance.h>

#include <vector>

namespace kelm {

class NavCrowdStep {
public:
    NavCrowdStep();
    ~NavCrowdStep();
    NavCrowdStep(const NavCrowdStep&) = delete;
    NavCrowdStep& operator=(const NavCrowdStep&) = delete;

    // One step of `dt` seconds for the crowd agents at `indices` (crowd slots; agents in state
    // WALKING move, other states stand as obstacles, INVALID ones are left out). Calls the
    // crowd's own update for the path planning only, when a plan is asked for or under way.
    // `meshChanged`: tiles may have been rebuilt since the last step, so polygon references
    // are checked (they stay valid otherwise).
    void run(dtCrowd& crowd, dtNavMeshQuery& query, const dtQueryFilter& filter,
             const int* indices, int count, float dt, bool meshChanged);

    // Where the last step spent its time, milliseconds, and how many walkers were blocked.
    struct Times {
        double paths = 0, neighbours = 0, steer = 0, avoid = 0, move = 0;
        int blocked = 0;
    };
    const Times& lastTimes() const { return times_; }

private:
    static constexpr int kNeighbours = DT_CROWDAGENT_MAX_NEIGHBOURS;

    void gather(dtCrowd& crowd, const int* indices, int count);
    void checkPaths(dtCrowd& crowd, dtNavMeshQuery& query, const dtQueryFilter& filter, float dt,
                    bool meshChanged);
    void optimizeTopology(dtNavMeshQuery& query, const dtQueryFilter& filter, float dt);
    void buildGrid();
    void findNeighbours(int k);

    // This step's agents, by local index.
    std::vector<dtCrowdAgent*> agents_;
    std::vector<int> slot_;                // crowd slot
    std::vector<float> x_, y_, z_;         // position
    std::vector<float> x0_, z0_;           // position at the start of the step
    std::vector<float> radius_, height_;   //
    std::vector<float> vx_, vz_;           // velocity at the start of the step
    std::vector<float> dvx_, dvz_;         // wanted velocity (this step's, once steered)
    std::vector<int> walkers_;             // local indices of the walking agents
    std::vector<int> resting_;             // ... of the agents that plan no path
    std::vector<int> nei_;                 // kNeighbours per agent, nearest first
    std::vector<unsigned char> neiCount_;  //
    std::vector<float> dispX_, dispZ_;     // collision push of one iteration

    // The neighbour grid: cell (cx, cz) holds sorted_[cellStart_[c] .. cellStart_[c + 1]).
    float gridMinX_ = 0, gridMinZ_ = 0, invCell_ = 1;
    int gridW_ = 1, gridH_ = 1;
    std::vector<int> cellOf_;
    std::vector<int> cellStart_;
    std::vector<int> cursor_;           // fill position per cell while sorting
    std::vector<int> sorted_;           // local indices by cell
    std::vector<float> sx_, sy_, sz_;   // their positions, in the same order
    std::vector<float> sHalfHeight_;    //

    // By crowd slot: the walker hardly moved in its last step. A slot handed to a new agent keeps
    // the mark for one step.
    std::vector<unsigned char> blocked_;
    unsigned long long steps_ = 0;
    Times times_;
};

}  // namespace kelm
